#!/usr/bin/env python3
"""Putting one judge's earlier score right, and ending the contest, from the organiser's page.

Two terminal-protocol judges on loopback and a third on a phone's page score three contestants.
From a category's table on the organiser's page one judge is asked to score an earlier cell
again: only that judge hears of it, the other judges' scores and the audience's ranking stay as
they were (the board marks the cell) until the new score is in, then the ranking follows it.
Then 结束比赛: the board shows 最终排名 with the first three set apart, the judge's page says the
contest has ended; 继续比赛 takes it back. Screenshots at 1366x768 and on a phone are saved.
Exit status 77 (skipped) only when Chromium or Selenium is not installed.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_browser_test as common  # noqa: E402  (exits 77 without Selenium)
from board_browser_test import Judge, check, text, viewport  # noqa: E402
from judge_browser_test import WebServer, free_port, phone, tap  # noqa: E402
from organiser_browser_test import (answered, confirm, last_answer, nothing_sent,  # noqa: E402
                                    organiser_link, press, version, wait)
from selenium.webdriver.common.by import By  # noqa: E402

CONTESTANTS = ["第一组", "第二组", "星火小队"]
ROSTER = ("title 2026 校园歌手大赛\njudge 1 张伟\njudge 2 李娜\njudge 3 王芳\n"
          "category 10 创意设计\n" + "".join("contestant %s\n" % name for name in CONTESTANTS))
# Judges 1, 2 and 3 (the page) for each contestant: 第一组 7.00, 第二组 8.00, 星火小队 6.00.
SCORES = [("6", "8", "7"), ("8", "8", "8"), ("6", "6", "6")]


def board_rows(driver):
    """The audience's ranking as shown: (rank, contestant, total) per row."""
    rows = []
    for row in driver.find_elements(By.CSS_SELECTOR, "#ranking li"):
        rows.append((row.find_element(By.CLASS_NAME, "rank").text,
                     row.find_element(By.CLASS_NAME, "name").text,
                     row.find_element(By.CSS_SELECTOR, ".total .value").text))
    return rows


def page_keys(driver, keys):
    """Keys a score on the judge's page and confirms it, as the judge would."""
    tap(driver, list(keys) + ["score"])
    wait(driver, lambda: driver.find_element(By.ID, "question").is_displayed(), "the question")
    driver.find_element(By.ID, "question-yes").click()
    wait(driver, lambda: "已保存" in text(driver, "delivery"), keys + " saved on the page")


def run(program, shots):
    work = tempfile.mkdtemp(prefix="benchpad-finish-")
    roster = os.path.join(work, "roster.txt")
    with open(roster, "w", encoding="utf-8") as out:
        out.write(ROSTER)
    db = os.path.join(work, "scores.db")
    web_port = free_port()
    server = WebServer(program, roster, db, web_port)
    origin = "http://127.0.0.1:%d/" % web_port
    driver = None
    handset = None
    judges = []
    try:
        link = organiser_link(server)
        judge_link = server.link(3)
        driver = common.browser(os.path.join(work, "chromium"))
        viewport(driver, 1366, 768)
        driver.get(link)
        wait(driver, lambda: version(driver) and text(driver, "link") == "在线", "the page online")
        organiser = driver.current_window_handle
        driver.switch_to.new_window("tab")
        driver.get(origin)
        board = driver.current_window_handle
        wait(driver, lambda: board_rows(driver), "the board's ranking")

        handset = phone(os.path.join(work, "phone"))
        handset.get(judge_link)
        wait(handset, lambda: "王芳" in text(handset, "judge-name"), "judge 3's page")
        judges = [Judge(server.port, number) for number in (1, 2)]
        for c, contestant in enumerate(CONTESTANTS):
            mark = server.type("prompt 1 %d" % (c + 1))
            server.wait_for("prompted 3 connected judges", mark)
            for judge in judges:
                check(judge.read_line() == "0,创意设计,10,%s," % contestant,
                      "judge %d was not prompted for %s" % (judge.number, contestant))
            wait(handset, lambda: text(handset, "contestant") == contestant, "the page's prompt")
            for judge, value in zip(judges, SCORES[c]):
                mark = len(server.lines)
                judge.score(value, "创意设计", contestant)
                server.wait_for("saved: judge %d " % judge.number, mark)
            page_keys(handset, SCORES[c][2])
        wait(driver, lambda: board_rows(driver) == [("1", "第二组", "8.00"), ("2", "第一组", "7.00"),
                                                    ("3", "星火小队", "6.00")],
             "the ranking of three scored contestants")
        before = board_rows(driver)

        # Judge 1's 6 for 第一组 meant 9: judge 1 alone is asked, from that score on the page.
        driver.switch_to.window(organiser)
        driver.find_element(By.CSS_SELECTOR, '[data-key="tab-category-0"]').click()
        question = confirm(driver, '[data-key="correct-0-0-1"]')
        check("张伟" in question and "第一组" in question and "6" in question,
              "the question names the judge, the cell and the old score: " + question)
        answered(last_answer(driver), "已请评委 1 张伟")
        check(judges[0].read_line() == "2,创意设计,10,第一组,1", "judge 1 was not asked again")
        nothing_sent(judges[1:])
        check(text(handset, "contestant") == "星火小队", "judge 3's page left the standing prompt")
        wait(driver, lambda: any("重评中" in td.text for td in driver.find_elements(
            By.CSS_SELECTOR, 'table.results td.score.correcting[data-judge="1"]')),
            "judge 1's score marked on the organiser's page")
        driver.save_screenshot(os.path.join(shots, "organiser-correcting.png"))
        driver.switch_to.window(board)
        wait(driver, lambda: any(note.text == "更正中" for note in driver.find_elements(
            By.CSS_SELECTOR, "#ranking .note")), "the cell marked on the board")
        check(board_rows(driver) == before, "the ranking changed before the new score: %r"
              % board_rows(driver))
        driver.save_screenshot(os.path.join(shots, "board-correcting.png"))

        mark = len(server.lines)
        judges[0].score("9.6", "创意设计", "第一组")
        server.wait_for("saved: judge 1 张伟 gave 9.6 to 第一组", mark)
        wait(driver, lambda: board_rows(driver) == [("1", "第一组", "8.20"), ("2", "第二组", "8.00"),
                                                    ("3", "星火小队", "6.00")],
             "the new score in the ranking")
        check(not driver.find_elements(By.XPATH, "//*[@id='ranking']//*[text()='更正中']"),
              "the cell is still marked once the new score is in")
        nothing_sent(judges[1:])

        # The end: the final ranking on the board, the ended message on the judge's page.
        driver.switch_to.window(organiser)
        confirm(driver, "#finish")
        answered(last_answer(driver), "比赛已结束")
        check(text(driver, "finish") == "继续比赛", "the button to go on: " + text(driver, "finish"))
        driver.save_screenshot(os.path.join(shots, "organiser-finished.png"))
        driver.switch_to.window(board)
        wait(driver, lambda: text(driver, "standings-title") == "最终排名", "最终排名 on the board")
        podium = [tile.text for tile in driver.find_elements(By.CSS_SELECTOR, "#marks .podium")]
        check(len(podium) == 3 and "第一名" in podium[0] and "星火小队" in podium[2],
              "the first three set apart: %r" % podium)
        check(len(driver.find_elements(By.CSS_SELECTOR, "#ranking li.podium")) == 3,
              "the first three rows set apart in the ranking")
        driver.save_screenshot(os.path.join(shots, "board-final-1366.png"))
        wait(handset, lambda: "比赛已结束" in text(handset, "waiting"), "the ended message on the page")
        check(text(handset, "contestant") == "", "a prompt still stands on the judge's page")
        handset.save_screenshot(os.path.join(shots, "judge-finished-phone.png"))
        mark = len(server.lines)
        judges[1].score("1", "创意设计", "星火小队")
        server.wait_for("the contest has ended", mark)

        # As the organiser and the audience would see it on a phone.
        viewport(driver, 390, 844)
        driver.save_screenshot(os.path.join(shots, "board-final-phone.png"))
        driver.switch_to.window(organiser)
        viewport(driver, 390, 844)
        driver.save_screenshot(os.path.join(shots, "organiser-finished-phone.png"))
        viewport(driver, 1366, 768)

        # Taken back: the standing prompt stands again, the board says 排名 again.
        answered(press(driver, "#finish"), "比赛继续")
        driver.switch_to.window(board)
        wait(driver, lambda: text(driver, "standings-title") == "排名", "排名 on the board again")
        wait(handset, lambda: "比赛已结束" not in text(handset, "waiting"), "the page going on")
        print("finish browser test passed; screenshots in " + shots)
        return 0
    finally:
        if handset:
            handset.quit()
        common.close_all(driver, judges, server)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(common.run_test(run))
