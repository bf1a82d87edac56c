#!/usr/bin/env python3
"""A contest set up in the organiser's page, from an empty server to a changed rule.

benchpad-server starts with no roster; the organiser's page opens on 比赛设置. The organiser
types a title and the Wi-Fi, adds three judges and one category, and uploads the contestants
as Chinese Excel saves them: GB18030, 序号 in the first column. The preview flags the numbers
column and pre-chooses 姓名; another column can be chosen and the names follow; names the
roster's rules refuse (a comma, a repeat) are refused with the reason in Chinese and only the
others are added. A repeated name typed by hand is refused at saving, beside its field, and
nothing changes; then the set-up is saved. Two terminal judges and a third on a phone's page
score every contestant; a late contestant is added and scored; the category's rule becomes
去掉最高最低分后平均 and the results follow at once on the organiser's page and the board.
Screenshots at 1366x768 and on a phone are saved.
Exit status 77 (skipped) only when Chromium or Selenium is not installed.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_browser_test as common  # noqa: E402  (exits 77 without Selenium)
from board_browser_test import Failure, Judge, check, text, viewport  # noqa: E402
from finish_browser_test import board_rows, page_keys  # noqa: E402
from judge_browser_test import WebServer, free_port, phone  # noqa: E402
from organiser_browser_test import (answers, last_answer, organiser_link,  # noqa: E402
                                    organiser_state, version, wait)
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

JUDGES = {1: "张伟", 2: "李娜", 3: "王芳"}
common.JUDGES = JUDGES
# As Chinese Excel saves a class list: GB18030, numbered rows, the names in the second column.
# One name holds a comma, which the judges' lines cannot carry; one repeats an earlier one.
CSV_ROWS = [("序号", "姓名", "学校"), ("1", "第一组", "一中"), ("2", "星火小队", "二中"),
            ("3", "陈,小明", "三中"), ("4", "第一组", "四中"), ("5", "晨曦合唱团", "五中")]
IMPORTED = ["第一组", "星火小队", "晨曦合唱团"]
LATE = "陈小明"
# Judges 1 and 2 (terminals) and 3 (the phone's page) for each contestant.
SCORES = {"第一组": ("8", "9", "7"), "星火小队": ("6", "7", "8"), "晨曦合唱团": ("9", "9", "5"),
          "远航队": ("5", "6", "9"), LATE: ("7", "8.5", "10")}
# Results by the mean, then with the highest and the lowest score dropped.
MEAN = [("1", LATE, "8.50"), ("2", "第一组", "8.00"), ("3", "晨曦合唱团", "7.67"),
        ("4", "星火小队", "7.00"), ("5", "远航队", "6.67")]
TRIMMED = [("1", "晨曦合唱团", "9.00"), ("2", LATE, "8.50"), ("3", "第一组", "8.00"),
           ("4", "星火小队", "7.00"), ("5", "远航队", "6.00")]


def csv_bytes():
    lines = []
    for row in CSV_ROWS:
        lines.append(",".join('"%s"' % cell if "," in cell else cell for cell in row))
    return ("\r\n".join(lines) + "\r\n").encode("gb18030")


# ---- The page. ----

def click(driver, selector):
    """Clicks what an organiser would: brought into view first, clear of the saving bar."""
    node = driver.find_element(By.CSS_SELECTOR, selector)
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", node)
    node.click()
    return node


def fill(driver, selector, value):
    node = driver.find_element(By.CSS_SELECTOR, selector)
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", node)
    node.clear()
    node.send_keys(value)


def field(name):
    return '#setup [data-field="%s"]' % name


def save(driver):
    """Saves the set-up and returns the answer the page shows: (kind, text)."""
    before = answers(driver)
    click(driver, "#setup-save")
    wait(driver, lambda: answers(driver) != before, "an answer to saving")
    return last_answer(driver)


def selected_tab(driver):
    return driver.execute_script(
        "const t = document.querySelector('#tabs [aria-selected=\"true\"]');"
        "return t ? t.dataset.tab : ''")


def form_names(driver):
    return [node.get_attribute("value") for node in
            driver.find_elements(By.CSS_SELECTOR, '#setup-contestants input[data-field$=".name"]')]


def preview_rows(driver):
    """The preview's rows as shown: (line, name, verdict)."""
    return [tuple(td.text for td in row.find_elements(By.TAG_NAME, "td"))
            for row in driver.find_elements(By.CSS_SELECTOR, "#setup-preview-body tr")]


def problem_beside(driver, name):
    found = driver.find_elements(By.CSS_SELECTOR, '#setup .problem[data-problem-for="%s"]' % name)
    return found[0].text if found else ""


def grid_result(driver, k, c):
    found = driver.find_elements(
        By.CSS_SELECTOR, '#grid td[data-category="%d"][data-contestant="%d"] .result' % (k, c))
    return found[0].text if found else ""


def secret_kept(driver, key):
    """The set-up's requests carried the key in headers only, and broke none of the page's
    rules (its stream is still open, so the browser does not list it yet)."""
    addresses = driver.execute_script(
        "return performance.getEntriesByType('resource').map((e) => e.name)")
    check(any("/organiser/api/contestants" in a for a in addresses)
          and any("/organiser/api/setup" in a for a in addresses),
          "the set-up's requests are not among the requests: %r" % addresses)
    check(not any(key in address.split("#")[0] for address in addresses),
          "the key went into a URL: %r" % [a for a in addresses if key in a.split("#")[0]])
    blocked = [entry["message"] for entry in driver.get_log("browser")
               if "Content Security Policy" in entry["message"]]
    check(not blocked, "the page broke its content security policy: %r" % blocked)


def unclipped(driver):
    """Nothing of the set-up view pushes the page sideways or leaves its panel."""
    return driver.execute_script(
        "const d = document.documentElement;"
        "if (d.scrollWidth > innerWidth + 1) return 'the page scrolls sideways';"
        "const box = document.getElementById('setup').getBoundingClientRect();"
        "for (const n of document.querySelectorAll('#setup input, #setup select, #setup button')) {"
        "  const r = n.getBoundingClientRect();"
        "  if (r.width === 0) continue;"
        "  if (r.left < box.left - 1 || r.right > box.right + 1) return n.dataset.key || n.id;"
        "}"
        "return '';")


# ---- The contest. ----

def set_up(driver, server, origin, key, work, shots):
    wait(driver, lambda: selected_tab(driver) == "setup", "the empty contest opening on 比赛设置")
    wait(driver, lambda: driver.find_element(By.ID, "setup-intro").is_displayed(),
         "the words for a new contest")
    check(driver.find_element(By.ID, "setup-judges-empty").is_displayed(),
          "an empty list of judges says so")
    driver.save_screenshot(os.path.join(shots, "setup-empty-1366.png"))

    fill(driver, "#setup-title", "2026 校园歌手大赛")
    fill(driver, "#setup-wifi", "School-Guest")
    for number, name in JUDGES.items():
        click(driver, "#setup-add-judge")
        check(driver.find_element(By.CSS_SELECTOR, field("judges.%d.number" % (number - 1)))
              .get_attribute("value") == str(number), "the next judge's number is offered")
        fill(driver, field("judges.%d.name" % (number - 1)), name)
    click(driver, "#setup-add-category")
    fill(driver, field("categories.0.name"), "演唱")
    check(Select(driver.find_element(By.CSS_SELECTOR, field("categories.0.rule")))
          .first_selected_option.text == "平均分", "a new category averages")

    # The spreadsheet: the numbers column flagged and passed over, 姓名 chosen.
    click(driver, "#setup-open-import")
    path = os.path.join(work, "名单.csv")
    with open(path, "wb") as out:
        out.write(csv_bytes())
    driver.find_element(By.ID, "setup-file").send_keys(path)
    wait(driver, lambda: len(preview_rows(driver)) == 5, "the preview")
    info = text(driver, "setup-preview-info")
    check("GB18030" in info and "5 行" in info, "the preview's summary: " + info)
    column = Select(driver.find_element(By.ID, "setup-column"))
    check(column.first_selected_option.get_attribute("value") == "2",
          "the column pre-chosen: " + column.first_selected_option.text)
    check("只有数字" in column.options[0].text and "序号" in column.options[0].text,
          "the numbers column is flagged in the choice: " + column.options[0].text)
    notes = text(driver, "setup-column-notes")
    check("第 1 列" in notes and "序号" in notes, "the flagged column is named: " + notes)
    check(text(driver, "setup-preview-why") != "", "the choice is explained")
    rows = preview_rows(driver)
    check([row[1] for row in rows] == ["第一组", "星火小队", "陈,小明", "第一组", "晨曦合唱团"],
          "the preview's names: %r" % rows)
    check(rows[0][2] == "可以导入" and rows[1][2] == "可以导入" and rows[4][2] == "可以导入",
          "the good names accepted: %r" % rows)
    check("逗号" in rows[2][2], "the name with a comma refused in Chinese: " + rows[2][2])
    check(rows[3][2] not in ("", "可以导入") and "第一组" in rows[3][2],
          "the repeated name refused with the one it repeats: " + rows[3][2])
    check(text(driver, "setup-import-confirm") == "添加 3 位参赛者",
          "the button says what it adds: " + text(driver, "setup-import-confirm"))
    driver.save_screenshot(os.path.join(shots, "setup-import-1366.png"))

    # Another column chosen: its values are the names; then back to 姓名.
    column.select_by_value("3")
    wait(driver, lambda: [row[1] for row in preview_rows(driver)][:2] == ["一中", "二中"],
         "the names from the chosen column")
    Select(driver.find_element(By.ID, "setup-column")).select_by_value("2")
    wait(driver, lambda: [row[1] for row in preview_rows(driver)][:2] == ["第一组", "星火小队"],
         "the names from 姓名 again")
    click(driver, "#setup-import-confirm")
    check(form_names(driver) == IMPORTED, "the names added: %r" % form_names(driver))
    check(not driver.find_element(By.ID, "setup-import").is_displayed(), "the import closed")

    # A name typed twice is refused at saving, beside its field, and nothing is set up.
    click(driver, "#setup-add-contestant")
    fill(driver, field("contestants.3.name"), "星火小队")
    kind, said = save(driver)
    check(kind == "refused", "a repeated name was saved: %r" % said)
    beside = problem_beside(driver, "contestants.3.name")
    check("重名" in beside or "相同" in beside, "the reason beside the field: %r" % beside)
    check("invalid" in driver.find_element(By.CSS_SELECTOR, field("contestants.3.name"))
          .get_attribute("class").split(), "the field is marked")
    check(driver.find_element(By.ID, "setup-problems").is_displayed(), "the problems are listed")
    check(organiser_state(origin, key)["contestants"] == [], "a refused set-up changed the contest")
    driver.save_screenshot(os.path.join(shots, "setup-refused-1366.png"))
    check(unclipped(driver) == "", "the set-up view at 1366x768: " + unclipped(driver))

    fill(driver, field("contestants.3.name"), "远航队")
    kind, said = save(driver)
    check(kind == "ok", "the set-up was not saved: %r (%s)" % (said, kind))
    check(not driver.find_elements(By.CSS_SELECTOR, "#setup .problem"), "problems left shown")
    wait(driver, lambda: len(driver.find_elements(By.CSS_SELECTOR, "#grid tbody tr")) == 4,
         "the grid of the contest set up")
    wait(driver, lambda: not driver.find_elements(By.CSS_SELECTOR, "#setup .new"),
         "the form reloaded from the server")
    check(text(driver, "title") == "2026 校园歌手大赛", "the title: " + text(driver, "title"))
    check(organiser_state(origin, key)["contestants"] == IMPORTED + ["远航队"],
          "the contestants set up: %r" % organiser_state(origin, key)["contestants"])


def score_everyone(driver, server, judges, handset, names):
    """Each contestant prompted from the grid, scored by both terminals and the phone."""
    click(driver, '[data-key="tab-progress"]')
    for name in names:
        state_names = driver.execute_script(
            "return Array.from(document.querySelectorAll('#grid tbody th .name'))"
            ".map((n) => n.textContent)")
        c = state_names.index(name)
        before = answers(driver)
        click(driver, '#grid td[data-category="0"][data-contestant="%d"] button' % c)
        wait(driver, lambda: answers(driver) != before, "the prompt's answer")
        for judge in judges:
            line = judge.read_line()
            check(line == "0,演唱,10,%s," % name, "judge %d was sent %r" % (judge.number, line))
        wait(handset, lambda: text(handset, "contestant") == name, "the phone's prompt for " + name)
        for judge, value in zip(judges, SCORES[name]):
            mark = len(server.lines)
            judge.score(value, "演唱", name)
            server.wait_for("saved: judge %d " % judge.number, mark)
        page_keys(handset, SCORES[name][2])


def run(program, shots):
    work = tempfile.mkdtemp(prefix="benchpad-setup-")
    db = os.path.join(work, "scores.db")
    web_port = free_port()
    server = WebServer(program, None, db, web_port)
    origin = "http://127.0.0.1:%d/" % web_port
    driver = None
    handset = None
    judges = []
    try:
        link = organiser_link(server)
        key = link.split("#k=", 1)[1]
        driver = common.browser(os.path.join(work, "chromium"))
        viewport(driver, 1366, 768)
        driver.get(link)
        wait(driver, lambda: version(driver) and text(driver, "link") == "在线", "the page online")
        organiser = driver.current_window_handle
        set_up(driver, server, origin, key, work, shots)

        driver.switch_to.new_window("tab")
        viewport(driver, 1366, 768)
        driver.get(origin)
        board = driver.current_window_handle
        driver.switch_to.window(organiser)

        handset = phone(os.path.join(work, "phone"))
        handset.get(server.link(3))
        wait(handset, lambda: "王芳" in text(handset, "judge-name"), "judge 3's page")
        judges = [Judge(server.port, number) for number in (1, 2)]
        score_everyone(driver, server, judges, handset, ["第一组", "星火小队", "晨曦合唱团", "远航队"])

        # A late contestant, added while the contest runs, and scored like the others.
        click(driver, '[data-key="tab-setup"]')
        wait(driver, lambda: len(form_names(driver)) == 4, "the set-up in force")
        click(driver, "#setup-add-contestant")
        fill(driver, field("contestants.4.name"), LATE)
        kind, said = save(driver)
        check(kind == "ok" and LATE in said, "the late contestant: %r (%s)" % (said, kind))
        wait(driver, lambda: len(driver.find_elements(By.CSS_SELECTOR, "#grid tbody tr")) == 5,
             "the late contestant in the grid")
        score_everyone(driver, server, judges, handset, [LATE])

        driver.switch_to.window(board)
        wait(driver, lambda: board_rows(driver) == MEAN, "the board's ranking by the mean")
        driver.switch_to.window(organiser)
        check(grid_result(driver, 0, 2) == "7.67", "晨曦合唱团's mean: " + grid_result(driver, 0, 2))

        # The rule changes: every result follows at once, here and on the board.
        click(driver, '[data-key="tab-setup"]')
        wait(driver, lambda: len(form_names(driver)) == 5, "the set-up with the late contestant")
        Select(driver.find_element(By.CSS_SELECTOR, field("categories.0.rule"))) \
            .select_by_value("trimmed")
        wait(driver, lambda: driver.find_elements(By.CSS_SELECTOR, field("categories.0.trim")),
             "the number of scores dropped")
        check(Select(driver.find_element(By.CSS_SELECTOR, field("categories.0.trim")))
              .first_selected_option.text == "1", "one dropped at each end")
        driver.save_screenshot(os.path.join(shots, "setup-rule-1366.png"))
        kind, said = save(driver)
        check(kind == "ok" and "演唱" in said, "the rule change: %r (%s)" % (said, kind))
        click(driver, '[data-key="tab-progress"]')
        wait(driver, lambda: grid_result(driver, 0, 2) == "9.00",
             "晨曦合唱团's result with the extremes dropped")
        click(driver, '[data-key="tab-ranking"]')
        wait(driver, lambda: [row.find_element(By.CLASS_NAME, "who").text for row in
                              driver.find_elements(By.CSS_SELECTOR, "#ranking tbody tr")]
             == [row[1] for row in TRIMMED], "the organiser's ranking recomputed")
        driver.save_screenshot(os.path.join(shots, "setup-ranking-1366.png"))
        driver.switch_to.window(board)
        wait(driver, lambda: board_rows(driver) == TRIMMED, "the board's ranking recomputed")
        driver.save_screenshot(os.path.join(shots, "setup-board-1366.png"))
        driver.switch_to.window(organiser)
        check(any("演唱" in entry["text"] and "计分方式" in entry["text"]
                  for entry in organiser_state(origin, key)["activity"]),
              "the rule change is not among the activities")
        secret_kept(driver, key)

        # The same view on a phone: one column, nothing sideways.
        handset.quit()
        handset = phone(os.path.join(work, "organiser-phone"))
        handset.get(link)
        wait(handset, lambda: version(handset) and text(handset, "link") == "在线",
             "the organiser's page on a phone")
        click(handset, '[data-key="tab-setup"]')
        wait(handset, lambda: len(form_names(handset)) == 5, "the set-up on a phone")
        handset.save_screenshot(os.path.join(shots, "setup-phone.png"))
        check(unclipped(handset) == "", "the set-up view on a phone: " + unclipped(handset))
        fill(handset, field("contestants.4.name"), "第一组")
        check("原名：" + LATE in text(handset, "setup-contestants"),
              "a renamed contestant shows its former name")
        kind, said = save(handset)
        check(kind == "refused", "a repeated name saved from the phone: " + said)
        handset.execute_script(
            "document.querySelector('[data-field=\"contestants.4.name\"]')"
            ".scrollIntoView({block: 'center'})")
        handset.save_screenshot(os.path.join(shots, "setup-phone-refused.png"))
        print("set-up browser test passed; screenshots in " + shots)
        return 0
    except Failure:
        if driver:
            driver.save_screenshot(os.path.join(shots, "setup-failed.png"))
        raise
    finally:
        if handset:
            handset.quit()
        common.close_all(driver, judges, server)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(common.run_test(run))
