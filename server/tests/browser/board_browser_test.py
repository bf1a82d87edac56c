#!/usr/bin/env python3
"""The results board in headless Chromium against the real benchpad-server, judges on loopback.

Checks what a person sees on the audience board while judges score, and saves screenshots. Exit status 77 (skipped) only when Chromium or Selenium is not installed.
"""
import argparse
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

try:
    from selenium import webdriver
    from selenium.common.exceptions import (NoAlertPresentException, NoSuchElementException,
                                            StaleElementReferenceException)
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("skipped: python3-selenium is not installed")
    sys.exit(77)

HOSTILE = "<img src=x onerror=alert(1)>"
JUDGES = {1: "张伟", 2: "李娜", 3: "王芳"}
# The second category drops the highest and the lowest score.
CATEGORIES = [("10", "创意设计"), ("9.5 rule=trimmed:1", "现场表现")]
CONTESTANTS = ["第一组", HOSTILE, "星火小队", "陈小明", "第五组", "晨曦合唱团",
               "第七组", "远航队", "第九组", "Aurora Ensemble"]
PATIENCE = 15


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Server:
    """benchpad-server as a child process; its console read line by line. Without a roster it
    starts with the database's contest, or an empty one."""

    def __init__(self, program, roster, db, board="127.0.0.1:0"):
        self.process = subprocess.Popen(
            [program, "--listen", "127.0.0.1:0", "--board", board, "--db", db]
            + (["--roster", roster] if roster else []),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = []
        self.buffer = b""
        first = self.wait_for("listening on ")
        self.port = int(first.rsplit(":", 1)[1])
        board = self.wait_for("board on http://")
        self.board = board.split()[2]  # http://127.0.0.1:PORT/

    def wait_for(self, needle, since=0):
        deadline = time.monotonic() + PATIENCE
        checked = since
        while True:
            for i in range(checked, len(self.lines)):
                if needle in self.lines[i]:
                    return self.lines[i]
            checked = len(self.lines)
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure("console never said %r; it said:\n%s" % (needle, "\n".join(self.lines)))
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    raise Failure("the server ended:\n" + "\n".join(self.lines))
                self.buffer += chunk
                *complete, self.buffer = self.buffer.split(b"\n")
                self.lines += [line.decode("utf-8", "replace") for line in complete]

    def type(self, command):
        mark = len(self.lines)
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()
        return mark

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(PATIENCE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Judge:
    """A judge terminal's side of the line protocol."""

    def __init__(self, port, number):
        self.number = number
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=PATIENCE)
        self.buffer = b""
        self.send("@User:%d" % number)
        check(self.read_line() == "&" + JUDGES[number], "judge %d was not greeted" % number)

    def send(self, line):
        self.socket.sendall((line + "\r\n").encode())

    def read_line(self):
        while b"\r\n" not in self.buffer:
            chunk = self.socket.recv(4096)
            check(chunk, "judge %d: connection closed" % self.number)
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line.decode()

    def score(self, score, category, contestant):
        quote = lambda text: "'" + text.replace("'", "''") + "'"
        self.send("@EXEC%02d:update score_detail set 分数%d =%s where 分数类别=%s and 小组名称=%s"
                  % (self.number, self.number, score, quote(category), quote(contestant)))

    def close(self):
        self.socket.close()


def get_json(url):
    with urllib.request.urlopen(url, timeout=PATIENCE) as reply:
        return json.load(reply)


def browser(user_data_dir, mobile=None, downloads=None):
    """Headless Chromium; as a phone when mobile holds Chromium's mobileEmulation settings; saving
    downloads without asking into the folder downloads when given."""
    options = webdriver.ChromeOptions()
    if downloads:
        options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                                  "download.prompt_for_download": False})
    flags = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-dev-shm-usage", "--user-data-dir=" + user_data_dir, "--lang=zh-CN"]
    if mobile:
        options.add_experimental_option("mobileEmulation", mobile)
    else:
        flags += ["--window-size=1920,1200", "--force-device-scale-factor=1"]
    for flag in flags:
        options.add_argument(flag)
    chromium = shutil.which("chromium")
    if chromium:
        options.binary_location = chromium
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def viewport(driver, width, height):
    """The page's own area exactly width x height, as on a projector in full screen."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1,
                            "mobile": False})


def wait(driver, condition, what):
    # A live update re-renders the page, so an element read a moment ago may be gone: look again.
    try:
        return WebDriverWait(driver, PATIENCE, poll_frequency=0.05,
                             ignored_exceptions=(NoSuchElementException,
                                                 StaleElementReferenceException)).until(
            lambda d: condition())
    except Exception as error:
        raise Failure("waited in vain for %s (%s)" % (what, type(error).__name__))


def no_alert(driver):
    try:
        driver.switch_to.alert
    except NoAlertPresentException:
        return True
    return False


def marks(driver):
    """Each judge's mark as the board shows it: (judge, classes, text)."""
    return [(int(tile.get_attribute("data-judge")), tile.get_attribute("class").split(),
             tile.find_element(By.CLASS_NAME, "sign").text)
            for tile in driver.find_elements(By.CSS_SELECTOR, "#marks .mark")]


def fits(driver):
    return driver.execute_script(
        "const d = document.documentElement;"
        "const last = document.querySelector('#ranking li:last-child');"
        "return d.scrollHeight <= innerHeight && d.scrollWidth <= innerWidth &&"
        " (!last || last.getBoundingClientRect().bottom <= innerHeight);")


def prompt_and_score(server, judges, category, contestant, scores):
    server.type("prompt %d %d" % (category + 1, contestant + 1))
    for judge in judges:
        judge.read_line()
    for judge, score in zip(judges, scores):
        mark = len(server.lines)
        judge.score(score, CATEGORIES[category][1], CONTESTANTS[contestant])
        server.wait_for("saved: judge %d " % judge.number, mark)


def run(program, shots):
    work = tempfile.mkdtemp(prefix="benchpad-board-")
    roster = os.path.join(work, "roster.txt")
    with open(roster, "w", encoding="utf-8") as out:
        for number, name in JUDGES.items():
            out.write("judge %d %s\n" % (number, name))
        for highest, name in CATEGORIES:
            out.write("category %s %s\n" % (highest, name))
        for name in CONTESTANTS:
            out.write("contestant %s\n" % name)
    server = Server(program, roster, os.path.join(work, "scores.db"))
    driver = None
    judges = []
    try:
        judges = [Judge(server.port, number) for number in JUDGES]
        driver = browser(os.path.join(work, "chromium-profile"))
        viewport(driver, 1920, 1080)
        driver.get(server.board)
        wait(driver, lambda: driver.find_element(By.TAG_NAME, "body").get_attribute("data-version"),
             "the first state")
        check(driver.find_element(By.ID, "prompt-contestant").text == "等待开始",
              "an idle board says it is waiting")

        # Most of the field scored in both categories, so the ranking has bars to compare; 星火小队
        # is still waiting for its second result, and judge 3 is far off for 第七组.
        scores = {0: (["8.5", "9", "8"], ["8", "8.5", "8"]), 2: (["6", "6.5", "7"], None),
                  3: (["7.5", "7", "8"], ["7", "7.5", "7"]), 4: (["9.5", "9", "9.5"], ["9", "9", "8.5"]),
                  5: (["5", "5.5", "6"], ["6", "6", "6.5"]), 6: (["7", "7", "2"], ["7", "6.5", "7"]),
                  7: (["8", "8.5", "8"], ["8", "8", "8"]), 8: (["6.5", "6", "6"], ["6", "6.5", "5"]),
                  9: (["9", "8.5", "9"], ["9", "9", "9.5"]), 1: (["9", "9.5", "10"], None)}
        for contestant, by_category in scores.items():
            for category, given in enumerate(by_category):
                if given:
                    prompt_and_score(server, judges, category, contestant, given)

        # The hostile name stands as the prompt; one judge of three has scored.
        server.type("prompt 2 2")
        for judge in judges:
            check(judge.read_line() == "0,现场表现,9.5,%s," % HOSTILE, "the notice names the prompt")
        mark = len(server.lines)
        judges[0].score("9.25", "现场表现", HOSTILE)
        server.wait_for("saved: judge 1 ", mark)
        wait(driver, lambda: [m[1][1] for m in marks(driver)] == ["scored", "waiting", "waiting"],
             "one judge marked as scored, two as waiting")
        shown = driver.find_element(By.ID, "prompt-contestant").text
        check(shown == HOSTILE, "the hostile name shows as its characters, got %r" % shown)
        category = driver.find_element(By.ID, "prompt-category").text
        check(category == "现场表现", "the category shows: %r" % category)
        rule = driver.find_element(By.ID, "prompt-rule").text
        check(rule == "每位评委满分 9.5 · 去掉一个最高分和一个最低分后取平均",
              "the category's rule shows: %r" % rule)
        check(not driver.find_elements(By.CSS_SELECTOR, "#board img"), "no element was made from a name")
        check(no_alert(driver), "no script ran from a name")
        check([m[2] for m in marks(driver)] == ["✓", "…", "…"], "marks, not scores, while waiting")
        check("9.25" not in driver.find_element(By.ID, "board").text, "no score shows before all have scored")
        check(not driver.find_element(By.ID, "result").is_displayed()
              or driver.find_element(By.ID, "result").text == "", "no result yet")
        driver.save_screenshot(os.path.join(shots, "board-1920x1080-scoring.png"))

        for judge, score in zip(judges[1:], ["8", "9.5"]):
            mark = len(server.lines)
            judge.score(score, "现场表现", HOSTILE)
            server.wait_for("saved: judge %d " % judge.number, mark)
        wait(driver, lambda: all("shown" in m[1] for m in marks(driver)), "the scores revealed")
        state = get_json(server.board + "api/state")
        # Read the page only once it shows this very state, so no later update swaps it under us.
        wait(driver, lambda: driver.execute_script("return document.body.dataset.version")
             == str(state["version"]), "the page to show the latest state")
        check([m[2] for m in marks(driver)] == ["9.25", "8", "9.5"],
              "every score shows once all have scored: %r" % marks(driver))
        dropped = [m["judge"] for m in state["prompt"]["marks"] if m.get("dropped")]
        struck = [m[0] for m in marks(driver) if "dropped" in m[1]]
        check(struck == dropped == [2, 3], "dropped scores struck through: %r vs %r" % (struck, dropped))
        for tile in driver.find_elements(By.CSS_SELECTOR, "#marks .mark.dropped .sign"):
            check("line-through" in tile.value_of_css_property("text-decoration"),
                  "a dropped score is struck through")
        result = driver.find_element(By.ID, "result").text
        check(result and result == state["prompt"]["result"],
              "the result shows: %r vs %r" % (result, state["prompt"]["result"]))

        # The ranking: the order of /api/state, bars as long as the totals.
        rows = driver.find_elements(By.CSS_SELECTOR, "#ranking li")
        names = [row.find_element(By.CLASS_NAME, "name").text for row in rows]
        check(names == [entry["contestant"] for entry in state["ranking"]],
              "ranking order %r" % names)
        check(names[-1] == "星火小队", "a contestant without a total comes last: %r" % names)
        check(HOSTILE in names[:-1], "the hostile contestant is ranked: %r" % names)
        ranks = [row.find_element(By.CLASS_NAME, "rank").text for row in rows]
        check(ranks == [str(entry["rank"]) if entry["rank"] else "–" for entry in state["ranking"]],
              "ranks as computed: %r" % ranks)
        widths = [row.find_element(By.CLASS_NAME, "bar").size["width"] for row in rows]
        totals = [float(entry["total"]) if entry["total"] else 0.0 for entry in state["ranking"]]
        check(widths[0] > 0 and all(a >= b for a, b in zip(widths, widths[1:])) and widths[-1] == 0,
              "bars shrink down the ranking: %r" % widths)
        for width, total in zip(widths, totals):
            check(abs(width / widths[0] - total / totals[0]) < 0.02,
                  "bar length follows the total: %r vs %r" % (widths, totals))
        wait(driver, lambda: fits(driver), "the board to fit 1920x1080")
        driver.save_screenshot(os.path.join(shots, "board-1920x1080-result.png"))

        # This page was opened before the first score and has followed every change since; a
        # page opened now starts from the whole state. Both must show the same board.
        followed = driver.current_window_handle
        followed_text = driver.find_element(By.ID, "board").text
        driver.switch_to.new_window("tab")
        driver.get(server.board)
        wait(driver, lambda: driver.execute_script("return document.body.dataset.version")
             == str(state["version"]), "a fresh page at the same version")
        fresh_text = driver.find_element(By.ID, "board").text
        driver.save_screenshot(os.path.join(shots, "board-1920x1080-fresh.png"))
        driver.close()
        driver.switch_to.window(followed)
        check(fresh_text == followed_text,
              "a page that followed the changes shows what a fresh one does:\n%s\n---\n%s"
              % (followed_text, fresh_text))

        viewport(driver, 1280, 720)
        size = driver.execute_script("return [innerWidth, innerHeight]")
        check(size == [1280, 720], "the viewport is 1280x720: %r" % size)
        check(fits(driver), "the board fits %r without scrolling" % size)
        driver.save_screenshot(os.path.join(shots, "board-1280x720-result.png"))
        check(no_alert(driver), "no script ran from a name")

        print("board browser test passed; screenshots in " + shots)
        return 0
    finally:
        close_all(driver, judges, server)
        shutil.rmtree(work, ignore_errors=True)


def text(driver, element_id):
    """An element's text, or "" while it is not there (a live update may be redrawing it)."""
    try:
        return driver.find_element(By.ID, element_id).text
    except Exception:
        return ""


def close_all(driver, judges, server):
    """Ends a test's browser, judges and server, whichever of them were started."""
    if driver:
        driver.quit()
    for judge in judges:
        judge.close()
    server.stop()


def run_test(run, needs=()):
    """Runs run(server, screenshots) as a test program: 77 (skipped) when Chromium or one of
    needs, (program, Debian package) pairs, is missing; 1 on a failure."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--screenshots", required=True)
    arguments = parser.parse_args()
    if not shutil.which("chromium") or not os.path.exists("/usr/bin/chromedriver"):
        print("skipped: chromium and chromium-driver are not installed")
        return 77
    for program, package in needs:
        if not shutil.which(program):
            print("skipped: %s is not installed" % package)
            return 77
    os.makedirs(arguments.screenshots, exist_ok=True)
    try:
        return run(arguments.server, arguments.screenshots)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1


if __name__ == "__main__":
    sys.exit(run_test(run))
