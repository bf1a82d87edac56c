#!/usr/bin/env python3
"""The audience board's layout in headless Chromium, at projector sizes and contest sizes.

For each screen size and each field of contestants (long names among them): no text leaves the
screen, is cut off or lies over other text; the ranking pages through the whole field in order,
turning by itself; the contestant on stage stays in view. Two contests: three weighted categories
with five judges and a long title, and one category with twenty judges and no title. Saves a
screenshot of each. Exit status 77 (skipped) only when Chromium or Selenium is not installed.
"""
import os
import shutil
import sqlite3
import sys
import tempfile
import time

import board_browser_test
from board_browser_test import Failure, Judge, Server, browser, check, get_json, viewport, wait

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

SIZES = [(1920, 1080), (1366, 768), (1280, 720)]
TITLE = "2026 年春季全国青少年创意设计与现场表演大赛总决赛"
JUDGES = {1: "张伟", 2: "李娜", 3: "王芳", 4: "刘洋", 5: "欧阳晨曦", 6: "赵敏", 7: "孙悦", 8: "周杰",
          9: "吴昊", 10: "郑爽", 11: "冯晓", 12: "陈静", 13: "褚明", 14: "卫东", 15: "蒋雯",
          16: "沈括", 17: "韩梅", 18: "杨帆", 19: "朱丹", 20: "司马相如"}
# The judges' side greets each judge by these names.
board_browser_test.JUDGES = JUDGES
LONG = "来自远方山村的孩子们组成的童声合唱团与民乐队联合演出"  # 26 characters
DISTINCT = "甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉戌亥"


class Contest:
    """A roster's shape, the standing cell's category (its last judge leaves without scoring and
    the organiser reveals the rest) and what the board must say about its rules."""

    def __init__(self, title, judges, categories, standing_category, fields, sizes, rule, rules):
        self.title = title
        self.judges = judges
        self.categories = categories  # (highest, options, name)
        self.standing_category = standing_category
        self.fields = fields
        self.sizes = sizes
        self.rule = rule    # the standing category's rule line
        self.rules = rules  # the legend, or None where twenty judges' marks leave it no room
        self.short = "%d/%d 评委" % (judges - 1, judges)


CONTESTS = [
    # A trimmed mean, a sum and a plain mean, weighted, as a real contest's sheet might be.
    # Twelve is the most one screen must hold without turning pages.
    Contest(TITLE, 5, [("10", "rule=trimmed:1 weight=0.4", "创意设计"),
                       ("5", "rule=sum weight=0.5", "现场表现"),
                       ("10", "weight=0.1", "技术难度与完成度")],
            1, [5, 12, 20, 40, 200], SIZES, "每位评委满分 5 · 求和 · 计入总分 ×0.5",
            ["创意设计：去掉一个最高分和一个最低分后取平均 ×0.4", "现场表现：求和 ×0.5",
             "技术难度与完成度：全部评分取平均 ×0.1", "总分：各项得分乘以权重后相加"]),
    # The most judges a roster holds, one category (the total alone), no title.
    Contest("", 20, [("10", "rule=trimmed:2", "现场表现")], 0, [40],
            [(1920, 1080), (1280, 720)], "每位评委满分 10 · 去掉两个最高分和两个最低分后取平均", None),
]


def contestant_names(count):
    """Short names and, every fourth, one of exactly 30 Chinese characters."""
    names = []
    for i in range(count):
        if i % 4 == 1:
            names.append(LONG + "第" + DISTINCT[i // 22 % 22] + DISTINCT[i % 22] + "队")
        else:
            names.append("第%d组" % (i + 1))
    assert all(len(name) == 30 for name in names[1::4])
    return names


def prefill(db, contest, names, standing):
    """Scores already given, as after a contest's first hours: all but the last contestant and
    the standing cell are complete."""
    connection = sqlite3.connect(db)
    columns = ", ".join("分数%d NUMERIC" % judge for judge in range(1, 21))
    connection.execute("CREATE TABLE score_detail (分数类别 TEXT NOT NULL, 小组名称 TEXT NOT NULL, %s)"
                       % columns)
    rows = []
    last = len(contest.categories) - 1
    for c, name in enumerate(names):
        for k, (highest, _, category) in enumerate(contest.categories):
            if c == len(names) - 1 and k == last or c == standing and k == contest.standing_category:
                continue
            scores = [round((c * 7 + k * 3 + judge * 5) % 11 / 11 * float(highest) * 2) / 2
                      for judge in range(1, contest.judges + 1)]
            rows.append([category, name] + scores)
    marks = ", ".join("?" * (2 + contest.judges))
    judges = ", ".join("分数%d" % judge for judge in range(1, contest.judges + 1))
    connection.executemany("INSERT INTO score_detail (分数类别, 小组名称, %s) VALUES (%s)"
                           % (judges, marks), rows)
    connection.commit()
    connection.close()


# Every piece of text a person reads on the board, each checked against the screen, the boxes
# that clip it and every other piece; and the rows and panels as boxes.
LAYOUT_SCRIPT = r"""
const texts = Array.from(document.querySelectorAll(
  '#title, #prompt .caption, #prompt-contestant, #prompt-category, #prompt-rule, .mark .who,' +
  '.mark .sign, #outcome .caption, #result, #result-judges, #standings-head .caption,' +
  '#ranking-head > .rank, #ranking-head > .name, #ranking-head > .total, #ranking-head .label,' +
  '#ranking-head .weight, #ranking .rank, #ranking .name, #ranking .value, #ranking .note,' +
  '#rules li'));
const problems = [];
const width = innerWidth, height = innerHeight;
const describe = (node) => node.id ? '#' + node.id :
  node.className + ' "' + node.textContent.slice(0, 12) + '"';
const shown = (node) => {
  const style = getComputedStyle(node);
  return style.visibility !== 'hidden' && node.getClientRects().length > 0;
};
const inside = (box, frame, slack) => box.left >= frame.left - slack &&
  box.right <= frame.right + slack && box.top >= frame.top - slack &&
  box.bottom <= frame.bottom + slack;
// Where the text's ink lies: each line's fragments narrowed to one em about the middle, since a
// CJK font's ascent and descent reach well past the ink and past a tight line height.
const ink = (node) => {
  const range = document.createRange();
  range.selectNodeContents(node);
  let em = 0;
  for (const text of [node, ...node.querySelectorAll('*')])
    em = Math.max(em, parseFloat(getComputedStyle(text).fontSize));
  let box = null;
  for (const part of range.getClientRects()) {
    if (part.width === 0) continue;
    const middle = (part.top + part.bottom) / 2;
    const line = {left: part.left, right: part.right, top: middle - em / 2, bottom: middle + em / 2};
    box = box ? {left: Math.min(box.left, line.left), right: Math.max(box.right, line.right),
                 top: Math.min(box.top, line.top), bottom: Math.max(box.bottom, line.bottom)}
              : line;
  }
  return box;
};
const boxes = [];
for (const node of texts) {
  if (!node.textContent.trim() || !shown(node)) continue;
  const box = ink(node);
  if (!box) continue;
  if (!inside(box, {left: 0, top: 0, right: width, bottom: height}, 0.5))
    problems.push(describe(node) + ' leaves the screen');
  // Clipped or cut short with an ellipsis: the text runs past a box that hides what overflows.
  for (let frame = node; frame && frame !== document.body; frame = frame.parentElement) {
    const style = getComputedStyle(frame);
    if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
    if (!inside(box, frame.getBoundingClientRect(), 1)) {
      problems.push(describe(node) + ' is cut off by ' + describe(frame));
      break;
    }
  }
  boxes.push([node, box]);
}
const overlap = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 &&
  Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1;
for (let i = 0; i < boxes.length; ++i) {
  for (let j = i + 1; j < boxes.length; ++j) {
    const [a, boxA] = boxes[i], [b, boxB] = boxes[j];
    if (a.contains(b) || b.contains(a)) continue;
    if (overlap(boxA, boxB)) problems.push(describe(a) + ' overlaps ' + describe(b));
  }
}
const panels = Array.from(document.querySelectorAll('#ranking li, #ranking-head, #prompt, .mark,' +
  '#outcome, #rules, #masthead')).filter(shown).map((node) => [node, node.getBoundingClientRect()]);
for (let i = 0; i < panels.length; ++i) {
  if (!inside(panels[i][1], {left: 0, top: 0, right: width, bottom: height}, 0.5))
    problems.push(describe(panels[i][0]) + ' box leaves the screen');
  for (let j = i + 1; j < panels.length; ++j) {
    if (overlap(panels[i][1], panels[j][1]))
      problems.push(describe(panels[i][0]) + ' box overlaps ' + describe(panels[j][0]));
  }
}
// A row's bar lies under no text.
for (const bar of document.querySelectorAll('#ranking .bar')) {
  const barBox = bar.getBoundingClientRect();
  if (barBox.width === 0) continue;
  for (const [node, box] of boxes) {
    if (overlap(box, barBox)) problems.push(describe(node) + ' runs into its bar');
  }
}
const root = document.documentElement;
if (root.scrollWidth > width || root.scrollHeight > height) problems.push('the page scrolls');
const rows = Array.from(document.querySelectorAll('#ranking li'));
return {
  problems: problems,
  page: Number(document.body.dataset.page), pages: Number(document.body.dataset.pages),
  label: document.getElementById('page').textContent,
  rows: rows.filter((row) => !row.classList.contains('pinned'))
    .map((row) => row.querySelector('.name').textContent),
  standing: rows.filter((row) => row.classList.contains('standing'))
    .map((row) => row.querySelector('.name').textContent),
  notes: Array.from(document.querySelectorAll('#ranking .note')).map((note) => note.textContent),
};
"""


def layout(driver):
    return driver.execute_script(LAYOUT_SCRIPT)


def set_size(driver, width, height):
    viewport(driver, width, height)
    wait(driver, lambda: driver.execute_script("return [innerWidth, innerHeight]") == [width, height],
         "the page to be %dx%d" % (width, height))


def turn_page(driver, key, expected):
    driver.find_element(By.TAG_NAME, "body").send_keys(key)
    wait(driver, lambda: driver.execute_script("return document.body.dataset.page") == str(expected),
         "page %d" % expected)


def check_field(driver, server, contest, names, standing, shots, problems):
    state = get_json(server.board + "api/state")
    ranked = [entry["contestant"] for entry in state["ranking"]]
    wait(driver, lambda: driver.execute_script("return document.body.dataset.version")
         == str(state["version"]), "the page to show the latest state")
    title = driver.find_elements(By.ID, "title")
    check((title[0].text if title and title[0].is_displayed() else "") == contest.title,
          "the title shows as given")
    rule = driver.find_element(By.ID, "prompt-rule").text
    check(rule == contest.rule, "the standing category's rule: %r" % rule)
    result = driver.find_element(By.ID, "result-judges").text
    check(result == "（%s）" % contest.short, "the result says how many judges scored: %r" % result)
    if contest.rules:
        rules = [item.text for item in driver.find_elements(By.CSS_SELECTOR, "#rules li")]
        check(rules == contest.rules, "each category's rule: %r" % rules)
    for width, height in contest.sizes:
        where = "%d judges, %d contestants at %dx%d" % (contest.judges, len(names), width, height)
        set_size(driver, width, height)
        # A key also restarts the page timer, so no page turns by itself while this one is read.
        turn_page(driver, Keys.HOME, 1)
        shot = "layout-%dj-%dx%d-%d" % (contest.judges, width, height, len(names))
        driver.save_screenshot(os.path.join(shots, shot + ".png"))
        pages = layout(driver)["pages"]
        if len(names) <= 12 and pages != 1:
            problems.append("%s: %d contestants take %d pages" % (where, len(names), pages))
        shown = []
        for page in range(1, pages + 1):
            if page > 1:
                turn_page(driver, Keys.ARROW_RIGHT, page)
            seen = layout(driver)
            problems += ["%s, page %d: %s" % (where, page, p) for p in seen["problems"]]
            shown += seen["rows"]
            if pages > 1 and seen["label"] != "第 %d / %d 页" % (page, pages):
                problems.append("%s: page label %r on page %d" % (where, seen["label"], page))
            if seen["standing"] != [names[standing]]:
                problems.append("%s, page %d: the standing contestant is not in view: %r"
                                % (where, page, seen["standing"]))
            if contest.short not in seen["notes"]:
                problems.append("%s, page %d: the short result is not marked: %r"
                                % (where, page, seen["notes"]))
        if shown != ranked:
            problems.append("%s: the pages show %d rows, not the ranking of %d in order"
                            % (where, len(shown), len(ranked)))
        if pages > 1:
            driver.save_screenshot(os.path.join(shots, shot + "-last.png"))


def run_field(driver, program, work, contest, count, shots, problems):
    names = contestant_names(count)
    # On stage: the last long name, low in the roster, so away from the first page of a large field.
    standing = max(i for i in range(count - 1) if i % 4 == 1)
    folder = os.path.join(work, "%d-%d" % (contest.judges, count))
    os.makedirs(folder)
    roster = os.path.join(folder, "roster.txt")
    with open(roster, "w", encoding="utf-8") as out:
        if contest.title:
            out.write("title %s\n" % contest.title)
        for number in range(1, contest.judges + 1):
            out.write("judge %d %s\n" % (number, JUDGES[number]))
        for highest, options, name in contest.categories:
            out.write("category %s %s %s\n" % (highest, options, name))
        for name in names:
            out.write("contestant %s\n" % name)
    db = os.path.join(folder, "scores.db")
    prefill(db, contest, names, standing)
    server = Server(program, roster, db)
    judges = []
    try:
        judges = [Judge(server.port, number) for number in range(1, contest.judges + 1)]
        # The last judge leaves without scoring; the organiser shows the result of the others.
        server.type("prompt %d %d" % (contest.standing_category + 1, standing + 1))
        for judge in judges:
            judge.read_line()
        highest, _, category = contest.categories[contest.standing_category]
        for judge in judges[:-1]:
            mark = len(server.lines)
            judge.score("%g" % (float(highest) * (0.6 + judge.number % 4 / 10)), category,
                        names[standing])
            server.wait_for("saved: judge %d " % judge.number, mark)
        mark = len(server.lines)
        judges[-1].close()
        server.wait_for(") disconnected", mark)
        mark = server.type("reveal")
        server.wait_for("revealed the scores", mark)
        driver.get(server.board)
        wait(driver, lambda: driver.find_element(By.TAG_NAME, "body").get_attribute("data-version"),
             "the first state")
        if count == 40 and contest.judges == 5:
            # Left alone, the ranking turns its pages by itself.
            set_size(driver, 1280, 720)
            wait(driver, lambda: driver.execute_script("return document.body.dataset.page") == "2",
                 "the ranking to turn to its second page by itself")
        check_field(driver, server, contest, names, standing, shots, problems)
    finally:
        for judge in judges:
            judge.close()
        server.stop()


def run(program, shots):
    work = tempfile.mkdtemp(prefix="benchpad-layout-")
    driver = None
    problems = []
    started = time.monotonic()
    try:
        driver = browser(os.path.join(work, "chromium-profile"))
        for contest in CONTESTS:
            for count in contest.fields:
                run_field(driver, program, work, contest, count, shots, problems)
        if problems:
            raise Failure("%d layout problems:\n  %s" % (len(problems), "\n  ".join(problems[:60])))
        print("board layout test passed in %.0f s; screenshots in %s"
              % (time.monotonic() - started, shots))
        return 0
    finally:
        if driver:
            driver.quit()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(board_browser_test.run_test(run))
