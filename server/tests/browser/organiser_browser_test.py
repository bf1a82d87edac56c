#!/usr/bin/env python3
"""The organiser's page in headless Chromium against the real benchpad-server, judges on loopback.

A small contest run from the page alone while three terminal-protocol judges score: prompts by
clicking cells, the next contestant and category, a finished cell asked again only after the
page's own question, again for all and for one, reveal, drop and a new link with its card. Every
answer shows; the judges receive exactly the lines the actions promise. The downloads equal the
console's exports byte for byte; a second page follows the first within a second; the page
refuses without the secret, with a wrong one, after the secret is replaced, and a form posted
from another site changes nothing; the page comes back by itself after a restart. Then a large
contest at laptop sizes: nothing scrolls sideways, nothing is cut off or overlaps. Screenshots
are saved. Exit status 77 (skipped) only when Chromium or Selenium is not installed.
"""
import http.server
import json
import os
import socket
import sqlite3
import shutil
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_browser_test as common  # noqa: E402  (exits 77 without Selenium)
from board_browser_test import HOSTILE, Failure, Judge, check, text, viewport  # noqa: E402
from judge_browser_test import WebServer, free_port  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

PATIENCE = common.PATIENCE
# The judges' side greets each judge by these names; the small contest has the first three.
JUDGES = {1: "张伟", 2: "李娜", 3: "王芳", 4: "刘洋", 5: "欧阳晨曦", 6: "赵敏", 7: "孙悦"}
common.JUDGES = JUDGES
CONTESTANTS = ["第一组", HOSTILE, "星火小队", "陈小明"]
# The second category drops the highest and the lowest score.
ROSTER = ("title 2026 校园歌手大赛\njudge 1 张伟\njudge 2 李娜\njudge 3 王芳\n"
          "category 10 创意设计\ncategory 9.5 rule=trimmed:1 现场表现\n"
          + "".join("contestant %s\n" % name for name in CONTESTANTS))


# ---- The server's side: the organiser's link and the API as any client sees it. ----

def organiser_link(server):
    mark = server.type("organiser-link")
    return server.wait_for("/organiser#k=", mark).strip()


def request(url, key=None, body=None, content_type="application/json"):
    """(status, headers, body) of one request, with the organiser's key when given."""
    headers = {"Authorization": "Bearer " + key} if key else {}
    data = None
    if body is not None:
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        headers["Content-Type"] = content_type
    try:
        with urllib.request.urlopen(urllib.request.Request(url, data=data, headers=headers),
                                    timeout=PATIENCE) as reply:
            return reply.status, reply.headers, reply.read(4096)
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def organiser_state(origin, key):
    """The first state on the organiser's stream."""
    ask = urllib.request.Request(origin + "organiser/api/follow",
                                 headers={"Authorization": "Bearer " + key})
    with urllib.request.urlopen(ask, timeout=PATIENCE) as reply:
        for line in reply:
            message = json.loads(line)
            if message["type"] == "state":
                return message["state"]
    raise Failure("the organiser's stream ended without a state")


def expect_lines(judges, line):
    for judge in judges:
        got = judge.read_line()
        check(got == line, "judge %d received %r, not %r" % (judge.number, got, line))


def nothing_sent(judges):
    """No judge has a line waiting: an action that should reach nobody (or one) reached more."""
    time.sleep(0.3)
    for judge in judges:
        judge.socket.settimeout(0.05)
        try:
            chunk = judge.socket.recv(4096)
        except socket.timeout:
            chunk = None
        finally:
            judge.socket.settimeout(PATIENCE)
        check(not chunk and not judge.buffer,
              "judge %d received %r" % (judge.number, judge.buffer + (chunk or b"")))


def closed_by_server(judge):
    judge.socket.settimeout(PATIENCE)
    while True:
        chunk = judge.socket.recv(4096)
        if not chunk:
            return
        judge.buffer += chunk


def score(server, judge, value, category, contestant):
    mark = len(server.lines)
    judge.score(value, category, CONTESTANTS[contestant])
    server.wait_for("saved: judge %d " % judge.number, mark)


# ---- The page. ----

def wait(driver, condition, what):
    try:
        return common.wait(driver, condition, what)
    except Failure as failure:
        raise Failure("%s; the page says %r / %r" % (failure, text(driver, "link"),
                                                      text(driver, "answer-text")))


def shown(driver, element_id):
    return driver.find_element(By.ID, element_id).is_displayed()


def page_text(driver):
    """Everything in the page's body, shown or not."""
    return driver.find_element(By.TAG_NAME, "body").get_attribute("textContent")


def answers(driver):
    return driver.execute_script("return document.body.dataset.answers || '0'")


def press(driver, selector):
    """Clicks and returns the answer the page shows for it: (kind, text)."""
    before = answers(driver)
    driver.find_element(By.CSS_SELECTOR, selector).click()
    wait(driver, lambda: answers(driver) != before, "an answer to " + selector)
    return last_answer(driver)


def confirm(driver, selector, yes=True):
    """Clicks what asks first, answers the page's own question and returns the question."""
    before = answers(driver)
    driver.find_element(By.CSS_SELECTOR, selector).click()
    wait(driver, lambda: driver.execute_script("return document.getElementById('ask').open"),
         "the question after " + selector)
    check(common.no_alert(driver), "the browser's own dialog was used")
    question = text(driver, "ask-text")
    driver.find_element(By.ID, "ask-yes" if yes else "ask-no").click()
    wait(driver, lambda: answers(driver) != before, "an answer after the question")
    check(not driver.execute_script("return document.getElementById('ask').open"),
          "the question stays open")
    return question


def last_answer(driver):
    return (driver.find_element(By.ID, "answer").get_attribute("class").split()[-1],
            text(driver, "answer-text"))


def answered(result, needle=""):
    kind, said = result
    check(kind == "ok" and needle in said, "the answer %r (%s) lacks %r" % (said, kind, needle))
    return said


def cell(driver, k, c):
    return driver.find_element(By.CSS_SELECTOR, '#grid td[data-category="%d"][data-contestant="%d"]'
                               % (k, c))


def cell_part(driver, k, c, part):
    found = cell(driver, k, c).find_elements(By.CLASS_NAME, part)
    return found[0].text if found else ""


def cell_button(k, c):
    return '#grid td[data-category="%d"][data-contestant="%d"] button' % (k, c)


def standing(driver):
    return text(driver, "standing-what")


def judge_row(driver, number):
    return driver.find_element(By.CSS_SELECTOR, '#judges-body tr[data-judge="%d"]' % number)


def marks(driver):
    return [row.find_element(By.CLASS_NAME, "mark").text
            for row in driver.find_elements(By.CSS_SELECTOR, "#judges-body tr")]


def version(driver):
    return driver.execute_script("return document.body.dataset.version")


def refused(driver):
    return (driver.execute_script("return document.body.dataset.link") == "refused"
            and shown(driver, "refusal") and not shown(driver, "desk"))


def document_html(driver):
    return driver.execute_script("return document.documentElement.outerHTML")


def no_contest_shown(driver):
    body = page_text(driver)
    return not any(name in body for name in ["第一组", "星火小队", "张伟", "创意设计"])


def downloaded(folder, name):
    path = os.path.join(folder, name)
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        if os.path.exists(path) and not any(f.endswith(".crdownload") for f in os.listdir(folder)):
            with open(path, "rb") as saved:
                return saved.read()
        time.sleep(0.05)
    raise Failure("%s was not downloaded; the folder holds %r" % (name, os.listdir(folder)))


# ---- The contest. ----

def run(program, shots):
    work = tempfile.mkdtemp(prefix="benchpad-organiser-")
    roster = os.path.join(work, "roster.txt")
    with open(roster, "w", encoding="utf-8") as out:
        out.write(ROSTER)
    db = os.path.join(work, "scores.db")
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    web_port = free_port()
    server = WebServer(program, roster, db, web_port)
    origin = "http://127.0.0.1:%d/" % web_port
    driver = None
    judges = []
    try:
        link = organiser_link(server)
        check(link.startswith(origin + "organiser#k="), "the organiser's link: " + link)
        key = link.split("#k=", 1)[1]
        check_refusals(origin, key)
        driver = common.browser(os.path.join(work, "chromium"), downloads=downloads)
        viewport(driver, 1366, 768)

        # Without the secret, the old address, a wrong secret: a refusal, nothing of the contest.
        for address, says in [("organiser", "organiser-link"), ("progress", "organiser-link"),
                              ("organiser#k=" + "A" * len(key), "")]:
            driver.get("about:blank")
            driver.get(origin + address)
            wait(driver, lambda: refused(driver), "a refusal at " + address)
            check(driver.current_url.split("#")[0] == origin + "organiser",
                  "%s leads to %s" % (address, driver.current_url))
            check(no_contest_shown(driver), "contest data shown at " + address)
            check(says in text(driver, "refusal-text") and text(driver, "refusal-text"),
                  "the refusal at %s says %r" % (address, text(driver, "refusal-text")))
        driver.save_screenshot(os.path.join(shots, "organiser-refused.png"))

        driver.get("about:blank")
        driver.get(link)
        wait(driver, lambda: version(driver) and text(driver, "link") == "在线", "the page online")
        check(text(driver, "title") == "2026 校园歌手大赛", "the title: " + text(driver, "title"))
        check(standing(driver) == "尚未开始评分", "idle: " + standing(driver))
        check([th.text.split("\n")[0] for th in driver.find_elements(By.CSS_SELECTOR, "#grid thead th")]
              == ["参赛者", "创意设计", "现场表现"], "the grid's columns")
        check(len(driver.find_elements(By.CSS_SELECTOR, "#grid td button")) == 8,
              "one button a cell")

        judges = [Judge(server.port, number) for number in (1, 2, 3)]
        wait(driver, lambda: all(judge_row(driver, n).get_attribute("class") == "connected"
                                 for n in (1, 2, 3)), "three judges online")
        for n in (1, 2, 3):
            where = judge_row(driver, n).find_element(By.CLASS_NAME, "connection").text
            check(where.startswith("终端\n127.0.0.1:"), "judge %d connected from %r" % (n, where))

        run_contest(driver, server, judges, shots)
        check_downloads(driver, server, work, downloads)
        check_two_pages(driver, link, shots)
        check_cross_site(driver, origin, key, judges, work)
        check_drop_and_new_link(driver, server, judges, downloads, origin, shots)

        # The server goes away and comes back on the same address: the page says so meanwhile
        # and returns to the contest by itself.
        for judge in judges:
            judge.close()
        judges = []
        server.stop()
        wait(driver, lambda: shown(driver, "status") and "正在重新连接" in text(driver, "status"),
             "the page to say it lost the server")
        check(text(driver, "link") != "在线", "still shown as online")
        driver.save_screenshot(os.path.join(shots, "organiser-reconnecting.png"))
        server = WebServer(program, roster, db, web_port)
        wait(driver, lambda: text(driver, "link") == "在线" and not shown(driver, "status"),
             "the page to reconnect by itself")
        check(cell_part(driver, 1, 2, "count") == "已评 1 / 3",
              "the contest as it stood after the restart: %r" % cell_part(driver, 1, 2, "count"))
        # Only now has the first stream ended, so the browser lists it among the requests made.
        check_secret_kept(driver, key)

        # A new secret: the open page is turned away at once and its document keeps nothing of
        # what it held, shown or not (the closed dialogs held a judge's name and new link), and
        # the old link no longer opens.
        before = document_html(driver)
        mark = server.type("revoke organiser")
        server.wait_for("organiser's page has a new link", mark)
        wait(driver, lambda: refused(driver), "the open page refused after revoke organiser")
        check(no_contest_shown(driver), "contest data left on a refused page")
        held = ["2026 校园歌手大赛", "张伟", "李娜", "王芳", "第一组", "星火小队", "创意设计",
                "现场表现", "9.25", "8.50", "#k="]
        check(all(needle in before for needle in held),
              "the page never held %r" % [n for n in held if n not in before])
        after = document_html(driver)
        check(not any(needle in after for needle in held),
              "a refused page's document keeps %r" % [n for n in held if n in after])
        driver.save_screenshot(os.path.join(shots, "organiser-revoked.png"))
        driver.get(link)
        wait(driver, lambda: refused(driver), "the old link refused")
        new_link = organiser_link(server)
        check(new_link != link, "revoke organiser kept the link")
        driver.get(new_link)
        wait(driver, lambda: text(driver, "link") == "在线", "the new link online")
        check(common.no_alert(driver), "no script ran from a name")
        driver.quit()
        driver = None
        server.stop()

        check_layout(program, work, shots)
        print("organiser browser test passed; screenshots in " + shots)
        return 0
    finally:
        common.close_all(driver, judges, server)
        shutil.rmtree(work, ignore_errors=True)


def check_secret_kept(driver, key):
    """The key travelled in headers only, and the page broke none of its own rules."""
    addresses = driver.execute_script(
        "return performance.getEntriesByType('resource').map((e) => e.name)"
        ".concat(performance.getEntriesByType('navigation').map((e) => e.name))")
    check(any("/organiser/api/follow" in address for address in addresses),
          "the stream is not among the requests: %r" % addresses)
    check(not any(key in address.split("#")[0] for address in addresses),
          "the key went into a URL: %r" % [a for a in addresses if key in a.split("#")[0]])
    blocked = [entry["message"] for entry in driver.get_log("browser")
               if "Content Security Policy" in entry["message"]]
    check(not blocked, "the page broke its content security policy: %r" % blocked)


def check_refusals(origin, key):
    """Every organiser request needs the key; a wrong one gets nothing of the contest, and
    guessing soon has to wait."""
    wrong = "B" * len(key)
    cases = [
        ("organiser/api/follow", None, None),
        ("organiser/api/follow", wrong, None),
        ("organiser/api/act", wrong, {"action": "reveal"}),
        ("organiser/api/download?what=results", None, None),
        ("organiser/api/download?what=backup", wrong, None),
    ]
    for path, given, body in cases:
        status, _, reply = request(origin + path, given, body)
        check(status == 401, "%s with key %r: %d" % (path, given, status))
        check("第一组".encode() not in reply and b"SQLite" not in reply,
              "%s answered with contest data" % path)
    status, headers, _ = request(origin + "organiser/api/follow", wrong)
    check(status == 429 and int(headers.get("Retry-After", "0")) >= 1,
          "one guess too many answered %d, Retry-After %r" % (status, headers.get("Retry-After")))
    status, _, _ = request(origin + "organiser/api/act", key, b"{not json")
    check(status == 400, "a malformed action answered %d" % status)


def run_contest(driver, server, judges, shots):
    # A cell clicked: its prompt goes to every judge.
    answered(press(driver, cell_button(0, 0)), "第一组")
    expect_lines(judges, "0,创意设计,10,第一组,")
    wait(driver, lambda: standing(driver) == "第一组 · 创意设计", "the standing prompt")
    check("standing" in cell(driver, 0, 0).get_attribute("class").split(), "the standing cell")
    wait(driver, lambda: marks(driver) == ["待评分"] * 3, "three judges waiting")
    for judge, given in zip(judges, ["8.5", "9", "8"]):
        score(server, judge, given, "创意设计", 0)
    wait(driver, lambda: marks(driver) == ["已评分 8.5", "已评分 9", "已评分 8"], "the scores")
    wait(driver, lambda: cell_part(driver, 0, 0, "count") == "已评 3 / 3", "a finished cell")
    check(cell_part(driver, 0, 0, "result") == "8.50", "the result: %r"
          % cell_part(driver, 0, 0, "result"))

    # The next contestant in the same category: the hostile name, as text only.
    answered(press(driver, "#next-contestant"))
    expect_lines(judges, "0,创意设计,10,%s," % HOSTILE)
    wait(driver, lambda: standing(driver) == HOSTILE + " · 创意设计", "the next contestant")
    check(not driver.find_elements(By.CSS_SELECTOR, "#desk img, #masthead img"),
          "an element was made from a name")
    score(server, judges[0], "9", "创意设计", 1)
    wait(driver, lambda: marks(driver)[0] == "已评分 9", "judge 1 scored")
    answered(press(driver, "#reveal"))
    wait(driver, lambda: "分数已公开" in text(driver, "standing-tags"), "revealed")
    nothing_sent(judges)

    # Again for all: every judge asked anew, the scores so far set aside.
    answered(press(driver, "#again-all"))
    expect_lines(judges, "1,创意设计,10,%s," % HOSTILE)
    wait(driver, lambda: marks(driver) == ["待评分"] * 3, "all asked again")
    check("分数已公开" not in text(driver, "standing-tags"), "still revealed after again")
    for judge, given in zip(judges, ["9", "9.5", "10"]):
        score(server, judge, given, "创意设计", 1)
    wait(driver, lambda: marks(driver) == ["已评分 9", "已评分 9.5", "已评分 10"], "scored again")

    # Again for one judge: only that judge hears of it.
    answered(press(driver, '#judges-body tr[data-judge="2"] [data-key="again-2"]'))
    expect_lines(judges[1:2], "2,创意设计,10,%s,2" % HOSTILE)
    nothing_sent([judges[0], judges[2]])
    wait(driver, lambda: marks(driver) == ["已评分 9", "待评分", "已评分 10"], "judge 2 asked again")
    score(server, judges[1], "8", "创意设计", 1)
    wait(driver, lambda: marks(driver)[1] == "已评分 8", "judge 2 scored again")

    # The next category for the same contestant, scored with one dropped at each end.
    answered(press(driver, "#next-category"))
    expect_lines(judges, "0,现场表现,9.5,%s," % HOSTILE)
    wait(driver, lambda: standing(driver) == HOSTILE + " · 现场表现", "the next category")
    for judge, given in zip(judges, ["9.25", "8", "9.5"]):
        score(server, judge, given, "现场表现", 1)
    wait(driver, lambda: cell_part(driver, 1, 1, "count") == "已评 3 / 3", "the hostile row done")

    # A finished cell: nothing is sent until the page's own question is answered yes.
    question = confirm(driver, cell_button(0, 0), yes=False)
    check("第一组" in question, "the question names the cell: %r" % question)
    nothing_sent(judges)
    check(standing(driver) == HOSTILE + " · 现场表现", "a refused question changed the prompt")
    confirm(driver, cell_button(0, 0), yes=True)
    answered(last_answer(driver))
    expect_lines(judges, "0,创意设计,10,第一组,")
    wait(driver, lambda: standing(driver) == "第一组 · 创意设计", "the finished cell asked again")
    for judge, given in zip(judges, ["8.5", "9", "8"]):
        score(server, judge, given, "创意设计", 0)

    # Far off, and who is missing while a cell is in progress.
    answered(press(driver, cell_button(0, 2)))
    expect_lines(judges, "0,创意设计,10,星火小队,")
    for judge, given in zip(judges, ["7", "7", "2"]):
        score(server, judge, given, "创意设计", 2)
    wait(driver, lambda: cell_part(driver, 0, 2, "outlier") == "偏离：3 王芳", "a far-off score marked")
    answered(press(driver, cell_button(1, 2)))
    expect_lines(judges, "0,现场表现,9.5,星火小队,")
    score(server, judges[1], "8", "现场表现", 2)
    wait(driver, lambda: cell_part(driver, 1, 2, "count") == "已评 1 / 3", "a cell in progress")
    check(cell_part(driver, 1, 2, "missing") == "缺：1 张伟、3 王芳",
          "the missing judges named: %r" % cell_part(driver, 1, 2, "missing"))
    check("standing" in cell(driver, 1, 2).get_attribute("class").split(), "the standing cell")
    check(not cell(driver, 0, 0).find_elements(By.CLASS_NAME, "missing"), "missing on a done cell")
    check_flags_follow_state(driver, server)
    check_results(driver, server)
    check(common.no_alert(driver), "no script ran from a name")
    driver.save_screenshot(os.path.join(shots, "organiser-1366x768-contest.png"))


def check_flags_follow_state(driver, server):
    """Each cell's far-off and missing marks are exactly those of the state."""
    key = organiser_link(server).split("#k=", 1)[1]
    state = organiser_state(server.board, key)
    wait(driver, lambda: version(driver) == str(state["version"]), "the page at the latest state")
    for k, row in enumerate(state["cells"]):
        for c, data in enumerate(row):
            flagged = cell_part(driver, k, c, "outlier")
            names = "、".join("%d %s" % (n, JUDGES[n]) for n in data["outliers"])
            check(flagged == ("偏离：" + names if names else ""), "far off at (%d, %d): %r vs %r"
                  % (k, c, flagged, data["outliers"]))


def check_results(driver, server):
    """Each category's scores, the dropped struck through, and the totals as computed."""
    key = organiser_link(server).split("#k=", 1)[1]
    state = organiser_state(server.board, key)
    wait(driver, lambda: version(driver) == str(state["version"]), "the page at the latest state")
    driver.find_element(By.CSS_SELECTOR, '[data-key="tab-category-1"]').click()
    table = driver.find_element(By.CSS_SELECTOR, 'table.results[data-category="1"]')
    check(table.is_displayed(), "the category's results are not shown")
    heading = table.find_element(By.XPATH, "preceding-sibling::h3").text
    check(heading == state["categories"][1]["header"], "the section's title: %r" % heading)
    row = table.find_element(By.CSS_SELECTOR, 'tr[data-contestant="1"]')
    scores = [td.text for td in row.find_elements(By.CSS_SELECTOR, "td.score")]
    check(scores == ["9.25", "8", "9.5"], "each judge's score: %r" % scores)
    struck = [int(td.get_attribute("data-judge")) for td in row.find_elements(By.CSS_SELECTOR, "td.dropped")]
    check(struck == sorted(state["cells"][1][1]["dropped"]) == [2, 3], "struck: %r" % struck)
    for td in row.find_elements(By.CSS_SELECTOR, "td.dropped"):
        check("line-through" in td.value_of_css_property("text-decoration"), "a dropped score shows plain")
    result = row.find_element(By.CSS_SELECTOR, "td.value").text
    check(result == state["cells"][1][1]["result"] == "9.25", "the result: %r" % result)
    check(row.find_element(By.CSS_SELECTOR, "td.rank").text == str(state["cells"][1][1]["rank"]),
          "the rank in the category")

    driver.find_element(By.CSS_SELECTOR, '[data-key="tab-ranking"]').click()
    head = [th.text for th in driver.find_elements(By.CSS_SELECTOR, "#ranking thead th")]
    check(head == ["名次", "参赛者"] + [k["header"] for k in state["categories"]] + ["总分"],
          "the ranking's columns: %r" % head)
    rows = driver.find_elements(By.CSS_SELECTOR, "#ranking tbody tr")
    shown_rows = [[td.text for td in row.find_elements(By.TAG_NAME, "td")] for row in rows]
    dash = lambda value: "–" if value is None else str(value)
    expected = [[dash(e["rank"]), CONTESTANTS[e["contestant"]]] + [dash(r) for r in e["results"]]
                + [dash(e["total"])] for e in state["ranking"]]
    check(shown_rows == expected, "the ranking:\n%r\n%r" % (shown_rows, expected))
    driver.find_element(By.CSS_SELECTOR, '[data-key="tab-progress"]').click()


def check_downloads(driver, server, work, downloads):
    """What the page downloads is what the console exports."""
    for what, name in [("results", "results.csv"), ("scores", "scores.csv"),
                       ("history", "history.csv")]:
        answered(press(driver, '#downloads [data-what="%s"]' % what), name)
        got = downloaded(downloads, name)
        exported = os.path.join(work, "exported-" + name)
        server.wait_for(exported, server.type("export %s %s" % (what, exported)))
        with open(exported, "rb") as file:
            check(got == file.read(), "%s differs from the console's export" % name)
    answered(press(driver, '#downloads [data-what="backup"]'), "backup.db")
    check(downloaded(downloads, "backup.db").startswith(b"SQLite format 3\0"), "the backup")
    answered(press(driver, '#downloads [data-what="judge-cards"]'), "judge-cards.html")
    cards = downloaded(downloads, "judge-cards.html").decode()
    for judge in (1, 2, 3):
        check(server.link(judge) in cards, "judge %d's link is not on the cards" % judge)


def check_two_pages(driver, link, shots):
    """What one page does shows on another open page within a second."""
    first = driver.current_window_handle
    driver.switch_to.new_window("window")
    viewport(driver, 1366, 768)
    driver.get(link)
    wait(driver, lambda: text(driver, "link") == "在线", "the second page online")
    second = driver.current_window_handle
    check("分数已公开" not in text(driver, "standing-tags"), "revealed already")
    driver.switch_to.window(first)
    answered(press(driver, "#reveal"))
    done = time.monotonic()
    driver.switch_to.window(second)
    WebDriverWait(driver, PATIENCE, poll_frequency=0.02).until(
        lambda d: "分数已公开" in text(driver, "standing-tags"))
    took = time.monotonic() - done
    check(took < 1.0, "the other page showed the change after %.2f s" % took)
    driver.save_screenshot(os.path.join(shots, "organiser-second-page.png"))
    driver.close()
    driver.switch_to.window(first)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *arguments):
        pass


def check_cross_site(driver, origin, key, judges, work):
    """Forms posted from another site's page reach the action but change nothing."""
    site = os.path.join(work, "elsewhere")
    os.makedirs(site)
    action = origin + "organiser/api/act"
    with open(os.path.join(site, "index.html"), "w", encoding="utf-8") as page:
        page.write('<!DOCTYPE html><meta charset="utf-8">'
                   '<form id="plain" method="post" enctype="text/plain" action="%s">'
                   '<input type="hidden" name=\'{"action":"again","x":"\' value=\'"}\'>'
                   '<button id="send-plain">send</button></form>'
                   '<form id="encoded" method="post" action="%s">'
                   '<input type="hidden" name="action" value="again">'
                   '<button id="send-encoded">send</button></form>' % (action, action))
    handler = lambda *arguments: QuietHandler(*arguments, directory=site)
    elsewhere = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=elsewhere.serve_forever, daemon=True).start()
    try:
        before = organiser_state(origin, key)["version"]
        first = driver.current_window_handle
        driver.switch_to.new_window("tab")
        for button in ["send-plain", "send-encoded"]:
            driver.get("http://127.0.0.1:%d/index.html" % elsewhere.server_address[1])
            driver.find_element(By.ID, button).click()
            wait(driver, lambda: driver.current_url.startswith(action), "the form sent")
        driver.close()
        driver.switch_to.window(first)
        nothing_sent(judges)
        check(organiser_state(origin, key)["version"] == before, "a form from elsewhere changed the contest")
    finally:
        elsewhere.shutdown()
        elsewhere.server_close()


def check_drop_and_new_link(driver, server, judges, downloads, origin, shots):
    question = confirm(driver, '[data-key="drop-3"]')
    check("王芳" in question, "the question names the judge: %r" % question)
    answered(last_answer(driver))
    closed_by_server(judges[2])
    wait(driver, lambda: judge_row(driver, 3).get_attribute("class") == "offline", "judge 3 offline")
    check(marks(driver)[2] == "未连接", "judge 3's mark: %r" % marks(driver))

    question = confirm(driver, '[data-key="revoke-2"]')
    check("李娜" in question, "the question names the judge: %r" % question)
    answered(last_answer(driver))
    wait(driver, lambda: driver.execute_script("return document.getElementById('new-link').open"),
         "the new link shown")
    shown_link = text(driver, "new-link-url")
    check(shown_link.startswith(origin + "judge#k="), "the new link: %r" % shown_link)
    check(shown_link == server.link(2), "the page shows another link than the console")
    driver.save_screenshot(os.path.join(shots, "organiser-new-link.png"))
    before = answers(driver)
    driver.find_element(By.ID, "new-link-card").click()
    wait(driver, lambda: answers(driver) != before, "the card downloaded")
    card = downloaded(downloads, "judge-card-2.html").decode()
    check(shown_link in card, "the card does not carry the new link")
    driver.find_element(By.ID, "new-link-close").click()
    check(common.no_alert(driver), "no script ran from a name")


# ---- A large contest at laptop sizes. ----

LAYOUT_SCRIPT = r"""
// Every piece of text on the page: inside the screen, inside whatever clips it (a scrolling
// column may hide it above or below, never cut it at the side), inside its button, and over no
// other text.
const problems = [];
const width = innerWidth, height = innerHeight;
const scope = arguments[0] ? document.querySelector(arguments[0]) : document.body;
const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
const pieces = [];
const describe = (node) => (node.id ? '#' + node.id : node.tagName.toLowerCase() + '.' +
  node.className) + ' "' + node.textContent.trim().slice(0, 16) + '"';
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  if (!node.textContent.trim()) continue;
  const owner = node.parentElement;
  if (owner.closest('dialog:not([open]), [hidden], script, style')) continue;
  const style = getComputedStyle(owner);
  if (style.visibility === 'hidden' || owner.getClientRects().length === 0) continue;
  const range = document.createRange();
  range.selectNodeContents(node);
  const em = parseFloat(style.fontSize);
  // Each line's ink, one em about its middle: a CJK font's ascent and descent reach well past
  // the ink and past a tight line height.
  let box = null;
  const lines = [];
  for (const part of range.getClientRects()) {
    if (part.width === 0) continue;
    const middle = (part.top + part.bottom) / 2;
    const line = {left: part.left, right: part.right, top: middle - em / 2, bottom: middle + em / 2};
    lines.push(line);
    box = box ? {left: Math.min(box.left, line.left), right: Math.max(box.right, line.right),
                 top: Math.min(box.top, line.top), bottom: Math.max(box.bottom, line.bottom)} : line;
  }
  if (box) pieces.push([owner, box, lines]);
}
const inside = (box, frame, slack) => box.left >= frame.left - slack &&
  box.right <= frame.right + slack && box.top >= frame.top - slack && box.bottom <= frame.bottom + slack;
// Rows scrolled under a table's sticky head are out of view, as if scrolled off.
const sticky = (node) => {
  for (; node && node !== document.body; node = node.parentElement)
    if (getComputedStyle(node).position === 'sticky') return node;
  return null;
};
const underStickyHead = (owner, box) => {
  const top = document.elementFromPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2);
  const head = top && !owner.contains(top) ? sticky(top) : null;
  return head !== null && !head.contains(owner);
};
const visible = [];
for (const [owner, box, lines] of pieces) {
  let hiddenByScroll = false;
  let cut = null;
  for (let frame = owner; frame && frame !== document.body; frame = frame.parentElement) {
    const style = getComputedStyle(frame);
    if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
    const rect = frame.getBoundingClientRect();
    const scrolls = /auto|scroll/.test(style.overflowY);
    if (box.right > rect.right + 1 || box.left < rect.left - 1) { cut = frame; break; }
    if (box.bottom <= rect.top || box.top >= rect.bottom) { hiddenByScroll = scrolls; if (!scrolls) cut = frame; break; }
    if (!scrolls && (box.top < rect.top - 1 || box.bottom > rect.bottom + 1)) { cut = frame; break; }
    if (scrolls && (box.top < rect.top || box.bottom > rect.bottom)) { hiddenByScroll = true; break; }
  }
  if (cut) { problems.push(describe(owner) + ' is cut off by ' + describe(cut)); continue; }
  if (hiddenByScroll || underStickyHead(owner, box)) continue;
  if (!inside(box, {left: 0, top: 0, right: width, bottom: height}, 0.5))
    problems.push(describe(owner) + ' leaves the screen');
  const button = owner.closest('button');
  if (button && !inside(box, button.getBoundingClientRect(), 0.5))
    problems.push(describe(owner) + ' runs out of its button');
  visible.push([owner, lines]);
}
const overlap = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 &&
  Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1;
for (let i = 0; i < visible.length; ++i) {
  for (let j = i + 1; j < visible.length; ++j) {
    if (visible[i][0] === visible[j][0]) continue;
    if (visible[i][1].some((a) => visible[j][1].some((b) => overlap(a, b))))
      problems.push(describe(visible[i][0]) + ' overlaps ' + describe(visible[j][0]));
  }
}
const root = document.documentElement;
if (root.scrollWidth > width) problems.push('the page scrolls sideways: ' + root.scrollWidth);
for (const column of document.querySelectorAll('#side, #view-body')) {
  if (column.scrollWidth > column.clientWidth + 1) problems.push('#' + column.id + ' scrolls sideways');
}
return problems;
"""

BIG_CONTESTANTS = 30
BIG_CATEGORIES = [("10", "rule=trimmed:1 weight=0.4", "技术难度"), ("10", "weight=0.4", "舞台表现"),
                  ("5", "rule=sum weight=0.2", "综合印象")]
LONG = "来自远方山村的孩子们组成的童声合唱团与民乐队联合演出"


def big_names():
    return [LONG + "第%d队" % (i + 1) if i % 4 == 1 else "第%d组" % (i + 1)
            for i in range(BIG_CONTESTANTS)]


def prefill(db, names):
    """Scores of the contest's first hours: the first twenty contestants done in every category,
    four more in the first; judge 3 far off now and then."""
    connection = sqlite3.connect(db)
    columns = ", ".join("分数%d NUMERIC" % judge for judge in range(1, 21))
    connection.execute("CREATE TABLE score_detail (分数类别 TEXT NOT NULL, 小组名称 TEXT NOT NULL, %s)"
                       % columns)
    rows = []
    for c, name in enumerate(names):
        for k, (highest, _, category) in enumerate(BIG_CATEGORIES):
            if c >= 24 or c >= 20 and k > 0:
                continue
            top = float(highest)
            scores = [round((0.5 + (c * 5 + k * 3 + judge * judge * 7) % 11 / 25) * top * 2) / 2
                      for judge in range(1, 8)]
            if c % 6 == 2:
                scores[2] = top * 0.1
            rows.append([category, name] + scores)
    judges = ", ".join("分数%d" % judge for judge in range(1, 8))
    connection.executemany("INSERT INTO score_detail (分数类别, 小组名称, %s) VALUES (%s)"
                           % (judges, ", ".join("?" * 9)), rows)
    connection.commit()
    connection.close()


def check_layout(program, work, shots):
    folder = os.path.join(work, "large")
    os.makedirs(folder)
    names = big_names()
    roster = os.path.join(folder, "roster.txt")
    with open(roster, "w", encoding="utf-8") as out:
        out.write("title 2026 年春季全国青少年创意设计与现场表演大赛总决赛\n")
        for number, name in JUDGES.items():
            out.write("judge %d %s\n" % (number, name))
        for highest, options, name in BIG_CATEGORIES:
            out.write("category %s %s %s\n" % (highest, options, name))
        for name in names:
            out.write("contestant %s\n" % name)
    db = os.path.join(folder, "scores.db")
    prefill(db, names)
    server = common.Server(program, roster, db)
    judges = []
    driver = None
    problems = []
    try:
        # On stage: a long name in the second category; four of seven have scored, one is away.
        judges = [Judge(server.port, number) for number in range(1, 7)]
        standing = 21
        mark = server.type("prompt 2 %d" % (standing + 1))
        server.wait_for("prompted", mark)
        for judge in judges:
            judge.read_line()
        for judge in judges[:4]:
            mark = len(server.lines)
            judge.score("%g" % (6 + judge.number / 2), "舞台表现", names[standing])
            server.wait_for("saved: judge %d " % judge.number, mark)
        link = organiser_link(server)
        driver = common.browser(os.path.join(folder, "chromium"))
        for width, height in [(1920, 1080), (1366, 768)]:
            viewport(driver, width, height)
            driver.get("about:blank")
            driver.get(link)
            wait(driver, lambda: text(driver, "link") == "在线", "the page online")
            wait(driver, lambda: marks(driver)[:4] == ["已评分 %g" % (6 + n / 2) for n in range(1, 5)],
                 "the standing prompt's scores")
            check(standing_cell_outlined(driver, standing), "the standing cell is not marked")
            check(driver.execute_script(
                "return document.documentElement.scrollWidth <= innerWidth"),
                "the page scrolls sideways at %dx%d" % (width, height))
            for tab in ["progress", "ranking", "category-0", "activity"]:
                driver.find_element(By.CSS_SELECTOR, '[data-key="tab-%s"]' % tab).click()
                shot = "organiser-%dx%d-%s.png" % (width, height, tab)
                driver.save_screenshot(os.path.join(shots, shot))
                problems += ["%dx%d %s: %s" % (width, height, tab, p)
                             for p in driver.execute_script(LAYOUT_SCRIPT)]
            driver.find_element(By.CSS_SELECTOR, '[data-key="tab-progress"]').click()
            # The question over the page, at this size too.
            driver.find_element(By.CSS_SELECTOR, cell_button(0, 0)).click()
            wait(driver, lambda: driver.execute_script("return document.getElementById('ask').open"),
                 "the question")
            driver.save_screenshot(os.path.join(shots, "organiser-%dx%d-question.png" % (width, height)))
            problems += ["%dx%d question: %s" % (width, height, p)
                         for p in driver.execute_script(LAYOUT_SCRIPT, "#ask")]
            driver.find_element(By.ID, "ask-no").click()
        nothing_sent(judges)
        if problems:
            raise Failure("%d layout problems:\n  %s" % (len(problems), "\n  ".join(problems[:40])))
    finally:
        common.close_all(driver, judges, server)


def standing_cell_outlined(driver, standing):
    """The standing cell is marked, and in view though far down the roster."""
    td = cell(driver, 1, standing)
    return "standing" in td.get_attribute("class").split() and td.find_element(
        By.TAG_NAME, "button").value_of_css_property("border-top-width") == "2px" and \
        driver.execute_script(
            "const box = arguments[0].getBoundingClientRect();"
            "const frame = document.getElementById('view-body').getBoundingClientRect();"
            "return box.top >= frame.top && box.bottom <= frame.bottom;", td)


if __name__ == "__main__":
    sys.exit(common.run_test(run))
