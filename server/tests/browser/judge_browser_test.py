#!/usr/bin/env python3
"""Judges' pages in headless Chromium as a phone (390x844, touch) against the real benchpad-server.

A judge opens the private link, is greeted and waits, gets a prompt, keys a score with taps,
confirms it and sees it saved; the table holds the exact value. Every key that does nothing says
why; 0 and scores below 1 can be keyed; a new prompt clears the last one's outcome. Wrong and
revoked links, a page beside a terminal, a second page taking over (the stopped pages keep
nothing of the contest in their documents), and the server going away while a score with a
point is keyed and confirmed. The judges' cards are printed, rendered and every QR code read
back with zbarimg. Screenshots are saved.
Exit status 77 (skipped) only when Chromium, Selenium or zbarimg is not installed.
"""
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_browser_test as common  # noqa: E402  (exits 77 without Selenium)
from board_browser_test import Failure, Judge, check, text  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

PATIENCE = common.PATIENCE
ROSTER = """judge 1 张伟
judge 2 李娜
judge 3 王芳
category 10 创意设计
category 9.5 现场表现
category 100 综合印象
contestant 第一组
contestant 星火小队
"""
PHONE = {"width": 390, "height": 844}
TABLET = {"width": 768, "height": 1024}


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class WebServer(common.Server):
    """The program with its web part on a fixed port, so a page finds it again after a restart."""

    def __init__(self, program, roster, db, web_port):
        super().__init__(program, roster, db, "127.0.0.1:%d" % web_port)

    def link(self, judge):
        mark = self.type("links %d" % judge)
        self.wait_for("judge %d " % judge, mark)
        line = self.wait_for("/judge#k=", mark)
        return line.strip()


def phone(user_data_dir, metrics=PHONE):
    return common.browser(user_data_dir, mobile={
        "deviceMetrics": dict(metrics, pixelRatio=2.0, touch=True),
        "userAgent": "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 "
                     "(KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36"})


def wait(driver, condition, what):
    try:
        return WebDriverWait(driver, PATIENCE, poll_frequency=0.05).until(lambda d: condition())
    except Exception as error:
        raise Failure("waited in vain for %s (%s); the page says %r / %r" % (
            what, type(error).__name__, text(driver, "status"), text(driver, "delivery")))


def tap(driver, keys):
    for key in keys:
        driver.find_element(By.CSS_SELECTOR, '#keypad .key[data-key="%s"]' % key).click()


def stored(db, judge, category, contestant):
    with sqlite3.connect(db) as handle:
        row = handle.execute("SELECT CAST(分数%d AS TEXT) FROM score_detail WHERE 分数类别 = ? "
                             "AND 小组名称 = ?" % judge, (category, contestant)).fetchone()
    return row[0] if row else None


def notice_says(driver, needle):
    return (driver.find_element(By.ID, "notice").is_displayed()
            and needle in text(driver, "notice-text"))


def score_key_off(driver):
    return driver.find_element(By.ID, "score-key").get_attribute("aria-disabled") == "true"


def status_says(driver, reason):
    """The status line gives this reason for a key that did nothing (None: it gives none)."""
    why = "why" in (driver.find_element(By.ID, "status").get_attribute("class") or "").split()
    if reason is None:
        return not why
    return why and text(driver, "status") == reason


def keypad_rules(driver):
    """The keypad's rules while a prompt stands: (keys, entry shown, the last key's reason)."""
    cases = [
        ("0", "0", None),                  # a zero is a score
        ("00", "0", "开头只能有一个 0"),
        ("05", "5", None),                 # a digit after a lone zero takes its place
        ("007", "7", None),
        ("0.25", "0.25", None),
        (".5", "0.5", None),               # a point first stands for "0."
        ("70", "70", None),
        ("1234567" "8", "1234567", "最多 7 位"),
        ("123456.", "123456.", None),
        ("1234567.", "1234567", "最多 7 位"),
        ("1..5", "1.5", None),
        ("1..", "1.", "已有小数点"),
    ]
    for keys, shown, reason in cases:
        tap(driver, ["clear"])
        tap(driver, list(keys))
        check(text(driver, "entry") == shown,
              "keys %r show %r, not %r" % (keys, text(driver, "entry"), shown))
        check(status_says(driver, reason), "after keys %r the status says %r, not %r"
              % (keys, text(driver, "status"), reason))
    tap(driver, ["clear"])
    tap(driver, ["clear"])
    check(status_says(driver, "没有可清除的数字"),
          "clear with nothing keyed: %r" % text(driver, "status"))


def key_and_save(driver, db, keys, category, contestant):
    """Keys a score, confirms it and checks the table holds what was keyed."""
    tap(driver, list(keys) + ["score"])
    wait(driver, lambda: driver.find_element(By.ID, "question").is_displayed(), "the question")
    driver.find_element(By.ID, "question-yes").click()
    wait(driver, lambda: "已保存：%s 分" % keys in text(driver, "delivery"), keys + " saved")
    check(stored(db, 1, category, contestant) == keys,
          "keyed %r, the table holds %r" % (keys, stored(db, 1, category, contestant)))


def document_html(driver):
    return driver.execute_script("return document.documentElement.outerHTML")


def kept_nothing(driver, needles, before):
    """What the page showed (present in before) is nowhere in its document now."""
    missing = [needle for needle in needles if needle not in before]
    check(not missing, "the page never showed %r, so their absence proves nothing" % missing)
    after = document_html(driver)
    kept = [needle for needle in needles if needle in after]
    check(not kept, "a stopped page keeps %r in its document" % kept)


def run(program, shots):
    work = tempfile.mkdtemp(prefix="benchpad-judge-")
    roster = os.path.join(work, "roster.txt")
    with open(roster, "w", encoding="utf-8") as out:
        out.write(ROSTER)
    db = os.path.join(work, "scores.db")
    web_port = free_port()
    server = WebServer(program, roster, db, web_port)
    driver = None
    terminal = None
    try:
        link1 = server.link(1)
        check(link1.startswith("http://127.0.0.1:%d/judge#k=" % web_port), "link: " + link1)
        driver = phone(os.path.join(work, "chromium"))

        # A judge opens the link from the card and is greeted.
        driver.get(link1)
        wait(driver, lambda: "张伟" in text(driver, "judge-name"), "the judge's name")
        wait(driver, lambda: text(driver, "link") == "在线", "the page online")
        check(text(driver, "status") == "欢迎您：张伟", "greeting: " + text(driver, "status"))
        check(score_key_off(driver), "the score key is on before any prompt")

        # Before any prompt the page says it waits, with no stand-ins shown as values, and a
        # key says why it does nothing.
        check(text(driver, "waiting") == "等待组织者出题…", "waiting: %r" % text(driver, "waiting"))
        for field in ("contestant", "category", "highest"):
            check(not driver.find_element(By.ID, field).is_displayed(), field + " shown unasked")
        shown_text = driver.find_element(By.ID, "terminal").text
        check(not any(word in shown_text for word in ("选手姓名", "分数类别", "评委姓名")),
              "stand-ins shown as values: %r" % shown_text)
        driver.save_screenshot(os.path.join(shots, "judge-phone-waiting.png"))
        for key in ("5", ".", "score"):
            tap(driver, [key])
            check(text(driver, "entry") == "", "%r keyed before any prompt" % key)
            check(status_says(driver, "还没有请您打分"),
                  "%r before any prompt says %r" % (key, text(driver, "status")))
        driver.save_screenshot(os.path.join(shots, "judge-phone-not-asked.png"))

        # Prompted: keyed with taps, a score above the highest refused, then confirmed.
        server.type("prompt 2 1")
        wait(driver, lambda: text(driver, "contestant") == "第一组", "the prompt")
        check(text(driver, "category") == "现场表现" and text(driver, "highest") == "9.5",
              "prompt fields")
        check(text(driver, "status") == "请您打分！", "status: " + text(driver, "status"))
        check(not score_key_off(driver), "the score key is not enabled by the prompt")
        check(text(driver, "waiting") == "", "still waiting once prompted")
        driver.save_screenshot(os.path.join(shots, "judge-phone-prompted.png"))
        keypad_rules(driver)
        tap(driver, ["0", ".", "2", "5"])
        check(status_says(driver, None) and text(driver, "status") == "请您打分！",
              "a key that worked left the reason: %r" % text(driver, "status"))
        driver.save_screenshot(os.path.join(shots, "judge-phone-keyed.png"))
        tap(driver, ["clear"])
        tap(driver, ["9", ".", "5", "1", "score"])
        wait(driver, lambda: notice_says(driver, "您的评分超过了最大值，请重新输入！"), "too high")
        check(text(driver, "entry") == "", "a refused score is not cleared")
        driver.find_element(By.ID, "notice-ok").click()
        tap(driver, ["9", ".", "2", "5", "score"])
        wait(driver, lambda: driver.find_element(By.ID, "question").is_displayed(), "the question")
        question = text(driver, "question-text")
        check(question == "您确认给 [第一组] 的 [现场表现] 打 9.25 分吗？", "question: " + question)
        driver.save_screenshot(os.path.join(shots, "judge-phone-question.png"))
        driver.find_element(By.ID, "question-yes").click()
        wait(driver, lambda: "已保存" in text(driver, "delivery"), "the score saved")
        check(stored(db, 1, "现场表现", "第一组") == "9.25",
              "the table holds %r" % stored(db, 1, "现场表现", "第一组"))
        check(text(driver, "status") == "打分完毕！", "status after saving: " + text(driver, "status"))
        check(score_key_off(driver), "the score key stays enabled after scoring")
        driver.save_screenshot(os.path.join(shots, "judge-phone-saved.png"))
        for key in ("7", "score"):
            tap(driver, [key])
            check(status_says(driver, "本项已打分，请等待下一项"),
                  "%r after scoring says %r" % (key, text(driver, "status")))

        # A new prompt clears the last one's outcome; zero and scores below 1 are saved.
        server.type("prompt 3 1")
        wait(driver, lambda: text(driver, "category") == "综合印象", "the next prompt")
        check(not driver.find_element(By.ID, "delivery").get_attribute("textContent"),
              "the last prompt's outcome stays: %r" % text(driver, "delivery"))
        key_and_save(driver, db, "0.5", "综合印象", "第一组")
        server.type("prompt 1 1")
        wait(driver, lambda: text(driver, "category") == "创意设计", "the prompt after 0.5")
        key_and_save(driver, db, "0", "创意设计", "第一组")

        # The server goes away; a score keyed with a point and confirmed meanwhile is shown as
        # not sent, never as saved, and delivered once, as keyed, when the server is back.
        server.type("prompt 3 2")
        wait(driver, lambda: text(driver, "contestant") == "星火小队", "the prompt out of 100")
        server.stop()
        wait(driver, lambda: text(driver, "link") != "在线", "the page to notice")
        wait(driver, lambda: "正在重新连接" in text(driver, "status"), "the page reconnecting")
        tap(driver, ["7", ".", "5"])
        check(text(driver, "entry") == "7.5", "keyed 7.5 while reconnecting, shown %r"
              % text(driver, "entry"))
        driver.save_screenshot(os.path.join(shots, "judge-phone-reconnecting.png"))
        tap(driver, ["score"])
        wait(driver, lambda: driver.find_element(By.ID, "question").is_displayed(), "question")
        check("打 7.5 分" in text(driver, "question-text"),
              "asked %r" % text(driver, "question-text"))
        driver.find_element(By.ID, "question-yes").click()
        wait(driver, lambda: "未发送" in text(driver, "delivery"), "the score kept as not sent")
        check("已保存" not in text(driver, "delivery"), "shown as saved while the server is down")
        driver.save_screenshot(os.path.join(shots, "judge-phone-unsent.png"))
        time.sleep(1.5)
        check(stored(db, 1, "综合印象", "星火小队") is None, "saved with the server down?")
        server = WebServer(program, roster, db, web_port)
        wait(driver, lambda: "已保存" in text(driver, "delivery"), "the kept score delivered")
        check(stored(db, 1, "综合印象", "星火小队") == "7.5",
              "the table holds %r, not the 7.5 keyed" % stored(db, 1, "综合印象", "星火小队"))
        # The prompt the server sends again on the way back in is not owed a second score.
        check(score_key_off(driver) and text(driver, "status") == "打分完毕！",
              "after delivery the page asks again: %r" % text(driver, "status"))
        server.wait_for("saved: judge 1 ")
        time.sleep(0.5)
        server.wait_for("judge 3 ", server.type("judges"))  # reads what the console said since
        check(sum("saved: judge 1 " in line for line in server.lines) == 1,
              "the kept score was saved more than once:\n" + "\n".join(server.lines))

        # A tablet held upright shows the same page.
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               dict(TABLET, deviceScaleFactor=1, mobile=True))
        time.sleep(0.3)
        driver.save_screenshot(os.path.join(shots, "judge-tablet.png"))
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 844, "height": 390, "deviceScaleFactor": 2,
                                "mobile": True})
        time.sleep(0.3)
        check(driver.execute_script(
            "const r = document.getElementById('score-key').getBoundingClientRect();"
            "return r.bottom <= innerHeight && r.right <= innerWidth;"),
            "turned on its side, the score key is off the screen")
        driver.save_screenshot(os.path.join(shots, "judge-phone-landscape.png"))
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               dict(PHONE, deviceScaleFactor=2, mobile=True))

        # A second page with the same link takes over; the first says so and keeps nothing.
        before = document_html(driver)
        first_tab = driver.current_window_handle
        driver.switch_to.new_window("tab")
        driver.get(link1)
        wait(driver, lambda: text(driver, "link") == "在线", "the second page online")
        driver.switch_to.window(first_tab)
        wait(driver, lambda: notice_says(driver, "已在另一台设备上打开"), "the takeover notice")
        check(score_key_off(driver), "the replaced page can still score")
        kept_nothing(driver, ["张伟", "星火小队", "综合印象", "7.5 分"], before)
        driver.save_screenshot(os.path.join(shots, "judge-phone-replaced.png"))

        # A terminal holds judge 3: the page says so and cannot score.
        terminal = Judge(server.port, 3)
        driver.get(server.link(3))
        wait(driver, lambda: "已在评分终端上登录" in text(driver, "status"), "the terminal notice")
        check(score_key_off(driver), "scores beside a terminal")
        terminal.close()
        terminal = None
        wait(driver, lambda: text(driver, "link") == "在线", "the page once the terminal left")

        # A link revoked while its page is open; a wrong link.
        driver.get(server.link(2))
        wait(driver, lambda: text(driver, "link") == "在线", "judge 2 online")
        wait(driver, lambda: text(driver, "contestant") == "星火小队", "judge 2's prompt")
        before = document_html(driver)
        server.type("revoke 2")
        wait(driver, lambda: notice_says(driver, "此链接已被收回"), "the revoked notice")
        kept_nothing(driver, ["李娜", "星火小队", "综合印象"], before)
        driver.save_screenshot(os.path.join(shots, "judge-phone-revoked.png"))
        driver.get("http://127.0.0.1:%d/judge#k=AAAAAAAAAAAAAAAAAAAAAAAA" % web_port)
        wait(driver, lambda: notice_says(driver, "评委链接无效"), "the wrong-link notice")
        driver.save_screenshot(os.path.join(shots, "judge-phone-wrong-link.png"))
        driver.quit()
        driver = None

        check_cards(server, work, shots)
        print("judge browser test passed; screenshots in " + shots)
        return 0
    finally:
        if driver:
            driver.quit()
        if terminal:
            terminal.close()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


def check_cards(server, work, shots):
    """The printed cards' QR codes, read back from a rendering, are the judges' links."""
    cards = os.path.join(work, "cards.html")
    mark = server.type("export judge-cards " + cards)
    server.wait_for("judges' cards", mark)
    links = {server.link(judge) for judge in (1, 2, 3)}
    driver = common.browser(os.path.join(work, "chromium-cards"))
    try:
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 794, "height": 1123, "deviceScaleFactor": 2,
                                "mobile": False})
        driver.get("file://" + cards)
        picture = os.path.join(shots, "judge-cards.png")
        driver.save_screenshot(picture)
    finally:
        driver.quit()
    decoded = subprocess.run(["zbarimg", "--quiet", "--raw", picture], capture_output=True,
                             text=True, timeout=60)
    found = {line.strip() for line in decoded.stdout.splitlines() if line.strip()}
    check(found == links, "the cards' QR codes read %r, the links are %r" % (found, links))


if __name__ == "__main__":
    sys.exit(common.run_test(run, needs=[("zbarimg", "zbar-tools")]))
