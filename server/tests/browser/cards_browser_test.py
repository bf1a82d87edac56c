#!/usr/bin/env python3
"""The judges' cards and links from the organiser's page, and one judge's earlier score put right
from the judges' table, in headless Chromium against the real benchpad-server.

A lost phone: 更换链接 shows the new link's QR code on the screen with the Wi-Fi to join; the code,
read back from a screenshot with zbarimg, is the new link, which logs the judge in on another
phone, while the old link no longer works and the key never appears on the console. The answer
that carries it is never cached. Then 更正 in a judge's row asks that judge alone to score a cell
chosen in the page's chooser again. The cards, printed by Chromium to PDF: 8 judges on one A4
page, 17 on three; every card names the Wi-Fi and its QR code reads back as the judge's link.
Screenshots at 1366x768, on a phone and of the printed pages are saved.
Exit status 77 (skipped) only when Chromium, Selenium, zbarimg or poppler-utils is missing.
"""
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_browser_test as common  # noqa: E402  (exits 77 without Selenium)
from board_browser_test import Judge, check, text, viewport  # noqa: E402
from judge_browser_test import WebServer, free_port, notice_says, phone  # noqa: E402
from organiser_browser_test import (answered, confirm, last_answer, nothing_sent,  # noqa: E402
                                    organiser_link, request, version, wait)
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

WIFI = "评委专用-5G"
JUDGES = {1: "张伟", 2: "李娜", 3: "王芳", 4: "刘洋", 5: "欧阳晨曦", 6: "赵敏", 7: "孙悦",
          8: "司马相如"}
common.JUDGES = JUDGES
CONTESTANTS = ["第一组", "第二组", "星火小队"]


def roster_text(judges):
    return ("title 2026 校园歌手大赛\nwifi %s\n" % WIFI
            + "".join("judge %d %s\n" % (number, name) for number, name in judges.items())
            + "category 10 创意设计\ncategory 9.5 现场表现\n"
            + "".join("contestant %s\n" % name for name in CONTESTANTS))


def decoded(picture):
    """What zbarimg reads in a picture: one text per QR code found."""
    read = subprocess.run(["zbarimg", "--quiet", "--raw", picture], capture_output=True,
                          text=True, timeout=60)
    return [line.strip() for line in read.stdout.splitlines() if line.strip()]


def key_of(link):
    return link.rsplit("#k=", 1)[1]


def check_new_link(driver, server, origin, work, shots):
    """更换链接 for judge 2, whose phone is open: the new link's QR code on screen logs in."""
    old_link = server.link(2)
    old_phone = phone(os.path.join(work, "old-phone"))
    new_phone = None
    stranger = None
    try:
        old_phone.get(old_link)
        wait(old_phone, lambda: text(old_phone, "link") == "在线", "judge 2's old phone online")

        mark = len(server.lines)
        question = confirm(driver, '[data-key="revoke-2"]')
        check("李娜" in question, "the question names the judge: %r" % question)
        answered(last_answer(driver))
        wait(driver, lambda: driver.execute_script(
            "return document.getElementById('new-link').open"), "the new link shown")
        code = driver.find_element(By.CSS_SELECTOR, "#new-link-qr svg")
        check(code.is_displayed() and code.size["width"] >= 250,
              "the QR code is not shown large enough: %r" % code.size)
        check(text(driver, "new-link-wifi-name") == WIFI and
              driver.find_element(By.ID, "new-link-wifi").is_displayed(),
              "the Wi-Fi is not shown with the code: %r" % text(driver, "new-link-steps"))
        driver.save_screenshot(os.path.join(shots, "organiser-new-link-qr.png"))
        picture = os.path.join(shots, "organiser-new-link-qr-code.png")
        code.screenshot(picture)
        read = decoded(picture)
        check(len(read) == 1, "the code on screen reads %r" % read)
        new_link = read[0]
        check(new_link.startswith(origin + "judge#k=") and new_link != old_link,
              "the code on screen is not a new link: %r (old %r)" % (new_link, old_link))
        check(text(driver, "new-link-url") == new_link, "the code and the text differ")
        # The key is the judge's password: the console never prints it unasked.
        check(not any(key_of(new_link) in line for line in server.lines[mark:]),
              "the new key was written on the console")
        check(new_link == server.link(2), "the code is not the link the console gives")

        wait(old_phone, lambda: notice_says(old_phone, "此链接已被收回"), "the old phone closed")
        new_phone = phone(os.path.join(work, "new-phone"))
        new_phone.get(new_link)
        wait(new_phone, lambda: "李娜" in text(new_phone, "judge-name"), "judge 2 on the new phone")
        wait(new_phone, lambda: text(new_phone, "link") == "在线", "the new phone online")
        new_phone.save_screenshot(os.path.join(shots, "judge-new-phone.png"))
        stranger = phone(os.path.join(work, "found-phone"))
        stranger.get(old_link)
        wait(stranger, lambda: notice_says(stranger, "评委链接无效"), "the old link refused")

        driver.find_element(By.ID, "new-link-close").click()
    finally:
        for browser in (old_phone, new_phone, stranger):
            if browser:
                browser.quit()


def check_answer_not_kept(origin, key):
    """The answer that carries a new link and its code: rows of a square, and never cached."""
    status, headers, body = request(origin + "organiser/api/act", key,
                                    {"action": "revoke", "judge": 3})
    check(status == 200, "revoke answered %d" % status)
    check(headers.get("Cache-Control") == "no-store", "the new link may be cached: %r"
          % headers.get("Cache-Control"))
    answer = json.loads(body)
    rows = answer.get("qr") or []
    check(rows and all(len(row) == len(rows) and set(row) <= {"0", "1"} for row in rows),
          "the code's rows: %r" % rows[:2])
    check(answer.get("wifi") == WIFI, "the answer's Wi-Fi: %r" % answer.get("wifi"))


def check_correction(driver, server, judges, shots):
    """更正 in judge 1's row: the chooser picks 第一组 in 创意设计, judge 1 alone is asked."""
    for c, contestant in enumerate(CONTESTANTS[:2]):
        mark = server.type("prompt 1 %d" % (c + 1))
        server.wait_for("prompted", mark)
        for judge, value in zip(judges, ("6", "8")):
            check(judge.read_line() == "0,创意设计,10,%s," % contestant,
                  "judge %d was not prompted for %s" % (judge.number, contestant))
            mark = len(server.lines)
            judge.score(value, "创意设计", contestant)
            server.wait_for("saved: judge %d " % judge.number, mark)
    wait(driver, lambda: not driver.find_element(
        By.CSS_SELECTOR, '[data-key="correct-judge-1"]').get_attribute("disabled"),
        "更正 for judge 1 once scored")
    check(driver.find_element(By.CSS_SELECTOR, '[data-key="correct-judge-5"]')
          .get_attribute("disabled"), "更正 for judge 5, who has no score")

    driver.find_element(By.CSS_SELECTOR, '[data-key="correct-judge-1"]').click()
    wait(driver, lambda: driver.execute_script("return document.getElementById('correct').open"),
         "the chooser")
    category = Select(driver.find_element(By.ID, "correct-category"))
    contestant = Select(driver.find_element(By.ID, "correct-contestant"))
    # It opens on the last cell judge 1 scored.
    check(category.first_selected_option.text == "创意设计" and
          contestant.first_selected_option.text == "第二组（6）",
          "the chooser opened on %r / %r" % (category.first_selected_option.text,
                                            contestant.first_selected_option.text))
    check([option.text for option in contestant.options] ==
          ["第一组（6）", "第二组（6）", "星火小队（未评分）"],
          "the contestants with judge 1's scores: %r" % [o.text for o in contestant.options])
    category.select_by_visible_text("现场表现")
    check(text(driver, "correct-now") == "这位评委还没有为这一项打分。",
          "an unscored cell: %r" % text(driver, "correct-now"))
    category.select_by_visible_text("创意设计")
    contestant.select_by_value("0")
    check(text(driver, "correct-now") == "原分数：6", "the old score: %r" % text(driver, "correct-now"))
    driver.save_screenshot(os.path.join(shots, "organiser-correct-chooser.png"))
    before = driver.execute_script("return document.body.dataset.answers || '0'")
    driver.find_element(By.ID, "correct-yes").click()
    wait(driver, lambda: driver.execute_script("return document.body.dataset.answers || '0'")
         != before, "the answer to the correction")
    answered(last_answer(driver), "已请评委 1 张伟")
    check(judges[0].read_line() == "2,创意设计,10,第一组,1", "judge 1 was not asked again")
    nothing_sent(judges[1:])
    driver.find_element(By.CSS_SELECTOR, '[data-key="tab-category-0"]').click()
    wait(driver, lambda: any("重评中" in td.text for td in driver.find_elements(
        By.CSS_SELECTOR, 'table.results td.score.correcting[data-judge="1"]')),
        "judge 1's score marked as being corrected")

    # Cancelled, the chooser asks nobody.
    driver.find_element(By.CSS_SELECTOR, '[data-key="correct-judge-3"]').click()
    wait(driver, lambda: driver.execute_script("return document.getElementById('correct').open"),
         "the chooser again")
    driver.find_element(By.ID, "correct-no").click()
    nothing_sent(judges)


def print_cards(server, work, shots, name):
    """The cards as Chromium prints them on A4: (pages, text, page size, QR codes read)."""
    cards = os.path.join(work, name + ".html")
    mark = server.type("export judge-cards " + cards)
    server.wait_for("judges' cards", mark)
    driver = common.browser(os.path.join(work, "chromium-" + name))
    try:
        driver.get("file://" + cards)
        pdf = driver.execute_cdp_cmd("Page.printToPDF", {"preferCSSPageSize": True,
                                                         "printBackground": True})
    finally:
        driver.quit()
    path = os.path.join(shots, name + ".pdf")
    with open(path, "wb") as out:
        out.write(base64.b64decode(pdf["data"]))
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True, timeout=60).stdout
    pages = int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1))
    size = re.search(r"^Page size:\s+(.*)$", info, re.M).group(1)
    # In reading order, without the breaks of lines that wrap on a card.
    words = "".join(subprocess.run(["pdftotext", path, "-"], capture_output=True, text=True,
                                   timeout=60).stdout.split())
    stem = os.path.join(shots, name)
    subprocess.run(["pdftoppm", "-r", "150", "-png", path, stem], check=True, capture_output=True,
                   timeout=120)
    read = []
    for picture in sorted(p for p in os.listdir(shots) if p.startswith(name + "-")
                          and p.endswith(".png")):
        read += decoded(os.path.join(shots, picture))
    return pages, words, size, read


def check_cards(server, work, shots):
    pages, words, size, read = print_cards(server, work, shots, "cards-8")
    check(pages == 1, "8 cards printed on %d pages" % pages)
    check("A4" in size, "the cards are not printed on A4: %s" % size)
    check(words.count(WIFI) == 8, "the Wi-Fi is on %d of 8 cards" % words.count(WIFI))
    for number, name in JUDGES.items():
        check("评委%d%s" % (number, name) in words, "judge %d's name is not on the cards" % number)
    links = {server.link(number) for number in JUDGES}
    check(sorted(read) == sorted(links), "the printed codes read %r, the links are %r"
          % (read, links))


def check_more_cards(program, work, shots):
    """Seventeen judges: eight to a page, three pages."""
    many = {number: "评委%d" % number for number in range(1, 18)}
    roster = os.path.join(work, "roster-17.txt")
    with open(roster, "w", encoding="utf-8") as out:
        out.write(roster_text(many))
    server = WebServer(program, roster, os.path.join(work, "scores-17.db"), free_port())
    try:
        pages, words, size, read = print_cards(server, work, shots, "cards-17")
    finally:
        server.stop()
    check(pages == 3, "17 cards printed on %d pages" % pages)
    check(words.count(WIFI) == 17, "the Wi-Fi is on %d of 17 cards" % words.count(WIFI))
    check(len(set(read)) == 17, "%d of 17 printed codes read back" % len(set(read)))


def run(program, shots):
    work = tempfile.mkdtemp(prefix="benchpad-cards-")
    roster = os.path.join(work, "roster.txt")
    with open(roster, "w", encoding="utf-8") as out:
        out.write(roster_text(JUDGES))
    web_port = free_port()
    server = WebServer(program, roster, os.path.join(work, "scores.db"), web_port)
    origin = "http://127.0.0.1:%d/" % web_port
    driver = None
    judges = []
    try:
        link = organiser_link(server)
        driver = common.browser(os.path.join(work, "chromium"))
        viewport(driver, 1366, 768)
        driver.get(link)
        wait(driver, lambda: version(driver) and text(driver, "link") == "在线", "the page online")

        check_new_link(driver, server, origin, work, shots)
        check_answer_not_kept(origin, key_of(link))
        judges = [Judge(server.port, number) for number in (1, 3)]
        check_correction(driver, server, judges, shots)
        viewport(driver, 390, 844)
        driver.save_screenshot(os.path.join(shots, "organiser-judges-phone.png"))
        viewport(driver, 1366, 768)
        check_cards(server, work, shots)
        check_more_cards(program, work, shots)
        print("cards browser test passed; screenshots in " + shots)
        return 0
    except Exception:
        print("\n".join(server.lines[-30:]))
        raise
    finally:
        common.close_all(driver, judges, server)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(common.run_test(run, needs=[("zbarimg", "zbar-tools"),
                                         ("pdfinfo", "poppler-utils")]))
