#!/usr/bin/env python3
"""The printed results sheet and the judges' report, in headless Chromium against the real server.

The sheet of a large contest (40 contestants, 5 categories, 20 judges) is printed to PDF by
Chromium and read back with pdftotext: every number is the results export's and the scores
export's, no column is cut off, the table heads and page numbers are on every page, the QR code
reads as the fingerprint, the fingerprint is the SHA-256 of the results file; `verify` accepts
that file and refuses one with a changed number and the results after one score changed. The
page's own sheet carries the same fingerprint. Then the judges' report on a small panel where
one judge scores 1.5 above the others and one reverses their order: the page's picture draws
both apart (the bars' values and their lengths), the honest judges inside the corridor, and the
scores behind a figure open. The sheet's pages and the picture are saved as images.
Exit status 77 (skipped) only when Chromium, Selenium or poppler-utils is not installed.
"""
import base64
import csv
import hashlib
import io
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_browser_test as common  # noqa: E402  (exits 77 without Selenium)
from board_browser_test import Failure, Judge, check, viewport  # noqa: E402
from judge_browser_test import WebServer, free_port  # noqa: E402
from organiser_browser_test import downloaded  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

PATIENCE = common.PATIENCE
SURNAMES = "张李王刘陈杨赵黄周吴徐孙胡朱高林何郭马罗"
JUDGES = {j: SURNAMES[j - 1] + "评委" + "一二三四五六七八九十"[(j - 1) % 10] for j in range(1, 21)}
JUDGES[20] = "司马相如"
CATEGORIES = [("10", "rule=trimmed:2 weight=0.3", "创意设计"),
              ("10", "weight=0.2", "现场表现"),
              ("100", "rule=trimmed:1 decimals=1 weight=0.2", "技术难度"),
              ("5", "rule=sum weight=0.1", "舞台效果"),
              ("9.5", "decimals=3 weight=0.2", "综合印象")]
AWARDS = [("一等奖", 4), ("二等奖", 8), ("三等奖", 12)]


def contestant_names():
    names = []
    for i in range(40):
        names.append("第%d组" % (i + 1) if i % 5 else "晨曦少儿合唱团第%d队" % (i + 1))
    return names


def score_for(c, k, j, highest):
    """A spread of scores that ties some totals and puts every judge's mark somewhere else."""
    steps = int(float(highest) * 4)
    return ((c * 13 + k * 7 + j * 5) % (steps // 2) + steps // 2) / 4


def prefill(db, names, judges, categories, scores):
    connection = sqlite3.connect(db)
    columns = ", ".join("分数%d NUMERIC" % j for j in range(1, 21))
    connection.execute("CREATE TABLE score_detail (分数类别 TEXT NOT NULL, 小组名称 TEXT NOT NULL, %s)"
                       % columns)
    rows = []
    for c, name in enumerate(names):
        for k, (highest, _, category) in enumerate(categories):
            rows.append([category, name] + [scores(c, k, j, highest) for j in range(1, judges + 1)])
    marks = ", ".join("?" * (2 + judges))
    given = ", ".join("分数%d" % j for j in range(1, judges + 1))
    connection.executemany("INSERT INTO score_detail (分数类别, 小组名称, %s) VALUES (%s)"
                           % (given, marks), rows)
    connection.commit()
    connection.close()


def write_roster(path, text):
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def read_csv(path):
    with open(path, encoding="utf-8-sig", newline="") as file:
        return list(csv.reader(file))


def print_pdf(driver, url, path):
    driver.get(url)
    printed = driver.execute_cdp_cmd("Page.printToPDF", {"preferCSSPageSize": True,
                                                         "printBackground": True})
    with open(path, "wb") as out:
        out.write(base64.b64decode(printed["data"]))


def pdf_pages(path):
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True, check=True).stdout
    count = int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1))
    size = re.search(r"^Page size:\s+([\d.]+) x ([\d.]+)", info, re.M)
    pages = []
    for page in range(1, count + 1):
        pages.append(subprocess.run(["pdftotext", "-layout", "-f", str(page), "-l", str(page), path,
                                     "-"], capture_output=True, text=True, check=True).stdout)
    return pages, (float(size.group(1)), float(size.group(2)))


def row_tokens(pages, name):
    """The words of each row that starts with a contestant's name, on every page it is on; a long
    name that wraps in its cell goes on at the start of the next line."""
    rows = []
    for page in pages:
        lines = page.splitlines()
        for at, line in enumerate(lines):
            words = line.split()
            if name in words:
                rows.append(words)
                continue
            for start, word in enumerate(words[:2]):
                rest = name[len(word):]
                if word == name or not name.startswith(word) or at + 1 >= len(lines):
                    continue
                if lines[at + 1].split()[:1] == [rest]:
                    rows.append(words[:start] + [name] + words[start + 1:])
    return rows


def table_parts(pages, names, categories):
    """Each table's text, page by page, from its caption (the first row of its head, so on every
    page it runs over) to the next caption or the page's end: {caption: [text, ...]}. A
    contestant's row above every caption of its page is a table without its head."""
    parts = {caption: [] for caption in ["总成绩"] + categories}
    for number, page in enumerate(pages, 1):
        current = None
        for line in page.splitlines():
            words = line.split()
            if words and words[0] == "总成绩":
                current = "总成绩"
                parts[current].append("")
            elif len(words) > 1 and words[0] in categories and words[1].startswith("每位评委满分"):
                current = words[0]
                parts[current].append("")
            elif current:
                parts[current][-1] += line + "\n"
            else:
                check(not any(name in words[:2] for name in names),
                      "page %d: a row with no table head above it: %s" % (number, line))
    return parts


# ---- The sheet of a large contest. ----

def check_large_sheet(program, work, shots):
    names = contestant_names()
    roster = os.path.join(work, "large.txt")
    write_roster(roster, "title 2026 年春季青少年创意设计与现场表演大赛总决赛\ndate 2026年5月1日\n"
                 "place 市少年宫三楼礼堂\n"
                 + "".join("award %s %d\n" % award for award in AWARDS)
                 + "".join("judge %d %s\n" % item for item in JUDGES.items())
                 + "".join("category %s %s %s\n" % category for category in CATEGORIES)
                 + "".join("contestant %s\n" % name for name in names))
    db = os.path.join(work, "large.db")
    prefill(db, names, 20, CATEGORIES, score_for)
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    web_port = free_port()
    server = WebServer(program, roster, db, web_port)
    driver = None
    judge = None
    try:
        results_path = os.path.join(work, "results.csv")
        scores_path = os.path.join(work, "scores.csv")
        sheet_path = os.path.join(work, "sheet.html")
        server.wait_for(results_path, server.type("export results " + results_path))
        server.wait_for(scores_path, server.type("export scores " + scores_path))
        said = server.wait_for("exported the results sheet", server.type("export sheet " + sheet_path))
        fingerprint = re.search(r"fingerprint ([0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4})", said).group(1)
        with open(results_path, "rb") as file:
            digest = hashlib.sha256(file.read()).hexdigest()
        check(fingerprint.replace("-", "") == digest[:12],
              "fingerprint %s is not the SHA-256 of the results file (%s)" % (fingerprint, digest))

        driver = common.browser(os.path.join(work, "chromium"), downloads=downloads)
        pdf = os.path.join(shots, "results-sheet.pdf")
        print_pdf(driver, "file://" + sheet_path, pdf)
        pages, size = pdf_pages(pdf)
        check(size[0] > size[1] and abs(size[0] - 841.9) < 2 and abs(size[1] - 595.3) < 2,
              "the sheet is not A4 landscape: %r" % (size,))
        check(len(pages) >= 6, "40 contestants in 5 categories on %d pages" % len(pages))
        whole = "\n".join(pages)
        for number, page in enumerate(pages, 1):
            check("第 %d 页，共 %d 页" % (number, len(pages)) in page,
                  "page %d has no page number:\n%s" % (number, page))
            check("成绩指纹 " + fingerprint in page, "page %d has no fingerprint" % number)
        for heading in ["2026 年春季青少年创意设计与现场表演大赛总决赛", "成绩单", "日期：2026年5月1日",
                        "地点：市少年宫三楼礼堂", "裁判长"]:
            check(heading in whole, "the sheet does not say %r" % heading)
        for number, name in JUDGES.items():
            check(re.search(r"评委%d\s+%s" % (number, name), whole),
                  "no signature line for judge %d" % number)

        # The ranking: rank, name, every category's result, the total and the award, as exported.
        results = read_csv(results_path)
        head = results[0]
        result_columns = [i for i, title in enumerate(head)
                          if title not in ("名次", "参赛者", "总分")
                          and not title.endswith("已评") and not title.endswith("应评")]
        awards = []
        for tier, count in AWARDS:
            awards += [tier] * count
        parts = table_parts(pages, names, [category for _, _, category in CATEGORIES])
        ranking_pages = parts["总成绩"]
        check(ranking_pages, "no page holds the ranking")
        for page in ranking_pages:
            check(re.search(r"名次\s+参赛者\s+创意设计.*总分\s+奖项", page),
                  "a page of the ranking has no table head:\n" + page)
        for record in results[1:]:
            rank, name, total = record[0], record[1], record[head.index("总分")]
            expected = [rank, name] + [record[i] for i in result_columns] + [total]
            rows = [words for words in row_tokens(ranking_pages, name) if words[0] == rank]
            check(len(rows) == 1, "%s is in the ranking %d times" % (name, len(rows)))
            award = awards[int(rank) - 1] if int(rank) <= len(awards) else None
            check(rows[0] == expected + ([award] if award else []),
                  "%s's ranking row reads %r, the export says %r (award %s)"
                  % (name, rows[0], expected, award))

        # Each category: every judge's score as exported, dropped ones in brackets, the result.
        scores = read_csv(scores_path)
        for k, (_, options, category) in enumerate(CATEGORIES):
            trim = int(options.split("trimmed:")[1][0]) if "trimmed:" in options else 0
            category_pages = parts[category]
            check(category_pages, "no page holds %s's scores" % category)
            for page in category_pages:
                check("参赛者" in page and "评委" in page and
                      re.search(r"\s1\s+2\s.*\s19\s+20\s+得分\s+名次", page),
                      "%s: a page has no table head:\n%s" % (category, page))
            for record in scores[1:]:
                if record[0] != category:
                    continue
                name = record[1]
                rows = row_tokens(category_pages, name)
                check(len(rows) == 1, "%s: %s is shown %d times" % (category, name, len(rows)))
                words = rows[0]
                check(len(words) == 1 + 20 + 2, "%s: %s's row is cut: %r" % (category, name, words))
                check([w.strip("()") for w in words[1:21]] == record[2:22],
                      "%s: %s's scores read %r, the export says %r"
                      % (category, name, words[1:21], record[2:22]))
                dropped = sum(1 for w in words[1:21] if w.startswith("("))
                check(dropped == 2 * trim, "%s: %s has %d scores marked dropped"
                      % (category, name, dropped))
                check(words[21] == record[22], "%s: %s's result %s, the export says %s"
                      % (category, name, words[21], record[22]))

        # The pages as an organiser sees them, and the QR code as a phone reads it.
        subprocess.run(["pdftoppm", "-r", "60", "-png", pdf, os.path.join(shots, "sheet-page")],
                       check=True)
        if shutil.which("zbarimg"):
            first = os.path.join(work, "first")
            subprocess.run(["pdftoppm", "-r", "200", "-png", "-f", "1", "-l", "1", pdf, first],
                           check=True)
            image = [f for f in os.listdir(work) if f.startswith("first")][0]
            read = subprocess.run(["zbarimg", "--raw", "-q", os.path.join(work, image)],
                                  capture_output=True, text=True).stdout.strip()
            check(read == fingerprint, "the QR code reads %r, not %r" % (read, fingerprint))

        # verify: the file matches; one changed number, or one changed score, does not.
        said = server.wait_for("verify: ", server.type("verify %s %s" % (results_path,
                                                                           fingerprint.upper())))
        check(": matches the fingerprint" in said, said)
        changed = os.path.join(work, "changed.csv")
        with open(results_path, encoding="utf-8-sig", newline="") as file:
            text = file.read()
        total = results[1][head.index("总分")]
        altered = text.replace("," + total + "\r\n", "," + str(round(float(total) + 0.01, 2)) + "\r\n", 1)
        check(altered != text, "could not change a total in the results file")
        with open(changed, "w", encoding="utf-8-sig", newline="") as file:
            file.write(altered)
        said = server.wait_for("verify: ", server.type("verify %s %s" % (changed, fingerprint)))
        check("does NOT match" in said, said)
        said = server.wait_for("verify: ", server.type("verify " + fingerprint))
        check("the results now: matches the fingerprint" in said, said)
        said = server.wait_for("verify: ", server.type("verify %s 12345" % results_path))
        check("give a results file and the fingerprint" in said, said)

        # The page's own sheet carries the same fingerprint.
        link = server.wait_for("/organiser#k=", server.type("organiser-link")).strip()
        viewport(driver, 1366, 768)
        driver.get(link)
        WebDriverWait(driver, PATIENCE).until(
            lambda d: d.execute_script("return document.body.dataset.link") == "online")
        driver.find_element(By.CSS_SELECTOR, '#downloads [data-what="sheet"]').click()
        page_sheet = downloaded(downloads, "results-sheet.html").decode()
        check(fingerprint in page_sheet, "the page's sheet has another fingerprint")
        driver.save_screenshot(os.path.join(shots, "organiser-downloads.png"))

        # One score changed by a judge: the new results no longer match the printed sheet.
        common.JUDGES = JUDGES
        judge = Judge(server.port, 1)
        server.type("prompt! 1 1")
        judge.read_line()
        mark = len(server.lines)
        judge.score("0.5", CATEGORIES[0][2], names[0])
        server.wait_for("saved: judge 1 ", mark)
        rescored = os.path.join(work, "rescored.csv")
        server.wait_for(rescored, server.type("export results " + rescored))
        said = server.wait_for("verify: ", server.type("verify %s %s" % (rescored, fingerprint)))
        check("does NOT match" in said, said)
        said = server.wait_for("verify: ", server.type("verify " + fingerprint))
        check("does NOT match" in said, said)
    finally:
        common.close_all(driver, [judge] if judge else [], server)


# ---- The judges' report on a panel with a biased and a reversing judge. ----

PANEL = {1: "张伟", 2: "李娜", 3: "王芳", 4: "刘洋", 5: "赵敏"}
PANEL_CATEGORIES = [("10", "rule=trimmed:1", "创意"), ("10", "rule=trimmed:1", "表现")]
PANEL_NAMES = ["甲组", "乙组", "丙组", "丁组", "戊组", "己组"]


def panel_score(c, k, j, highest):
    """Three judges within a quarter point of the truth, judge 4 always 1.5 above it, judge 5
    with the order upside down; the second category ranks the contestants the other way."""
    truth = (30 - 2 * c) if k == 0 else (20 + 2 * c)
    mirrored = (20 + 2 * c) if k == 0 else (30 - 2 * c)
    if j <= 3:
        return (truth + (c + j - 1) % 3 - 1) / 4
    return (truth + 6) / 4 if j == 4 else mirrored / 4


def check_judges_report(program, work, shots):
    roster = os.path.join(work, "panel.txt")
    write_roster(roster, "".join("judge %d %s\n" % item for item in PANEL.items())
                 + "".join("category %s %s %s\n" % category for category in PANEL_CATEGORIES)
                 + "".join("contestant %s\n" % name for name in PANEL_NAMES))
    db = os.path.join(work, "panel.db")
    prefill(db, PANEL_NAMES, 5, PANEL_CATEGORIES, panel_score)
    # The corridor is the server's setting: 10% of the highest score here.
    server = CorridorServer(program, roster, db, free_port(), 10)
    driver = None
    try:
        report_path = os.path.join(work, "judges-report.csv")
        said = server.wait_for("judges' report", server.type("export judges-report " + report_path))
        check("corridor 10%" in said, said)
        rows = read_csv(report_path)
        figures = {int(row[0]): row for row in rows[1:6]}
        check(rows[0][7] == "超出±10%范围的评分数", "report head: %r" % rows[0])

        link = server.wait_for("/organiser#k=", server.type("organiser-link")).strip()
        downloads = os.path.join(work, "panel-downloads")
        os.makedirs(downloads)
        driver = common.browser(os.path.join(work, "chromium-panel"), downloads=downloads)
        viewport(driver, 1366, 900)
        driver.get(link)
        WebDriverWait(driver, PATIENCE).until(
            lambda d: d.execute_script("return document.body.dataset.link") == "online")
        driver.find_element(By.ID, "judges-report-open").click()
        WebDriverWait(driver, PATIENCE).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, "#report-picture g.judge"))
        check("不是结论" in driver.find_element(By.ID, "judges-report").text,
              "the report does not say a deviation is no verdict")
        picture = driver.execute_script(r"""
          const svg = document.getElementById('report-picture');
          const scale = Number(svg.dataset.scale), zero = Number(svg.dataset.zero);
          const corridor = svg.querySelector('.corridor');
          const judges = {};
          for (const g of svg.querySelectorAll('g.judge')) {
            const bar = (kind) => {
              const r = g.querySelector('.bar.' + kind);
              return r && { value: Number(r.dataset.value), x: Number(r.getAttribute('x')),
                            width: Number(r.getAttribute('width')),
                            beyond: r.classList.contains('beyond') };
            };
            judges[g.dataset.judge] = {
              mean: bar('mean'), absolute: bar('absolute'),
              dots: g.querySelectorAll('.score').length,
              outsideDots: g.querySelectorAll('.score.outside').length,
              outside: Number(g.querySelector('.outside-count').dataset.value),
              tau: g.querySelector('.agreement').dataset.value,
            };
          }
          return { scale, zero, judges, from: Number(corridor.dataset.from),
                   to: Number(corridor.dataset.to), x: Number(corridor.getAttribute('x')),
                   width: Number(corridor.getAttribute('width')) };""")
        scale, zero = picture["scale"], picture["zero"]
        check(picture["from"] == -10 and picture["to"] == 10, "corridor %r" % picture)
        check(abs(picture["x"] - (zero - 10 * scale)) < 0.01 and
              abs(picture["width"] - 20 * scale) < 0.01, "the corridor is drawn elsewhere")
        for number, drawn in picture["judges"].items():
            row = figures[int(number)]
            for kind, column in (("mean", 4), ("absolute", 6)):
                bar = drawn[kind]
                check(bar["value"] == float(row[column]),
                      "judge %s: the %s bar says %s, the report %s" % (number, kind, bar["value"],
                                                                      row[column]))
                # The bar runs from zero to its value.
                left = min(zero, zero + bar["value"] * scale)
                check(abs(bar["x"] - left) < 0.01 and abs(bar["width"] - abs(bar["value"]) * scale)
                      < 0.01, "judge %s: the %s bar is drawn at %r" % (number, kind, bar))
            check(drawn["dots"] == int(row[2]) and drawn["outsideDots"] == int(row[7]) ==
                  drawn["outside"], "judge %s: dots %r, report %r" % (number, drawn, row))
        honest = [picture["judges"][str(j)] for j in (1, 2, 3)]
        for number, drawn in zip((1, 2, 3), honest):
            check(abs(drawn["mean"]["value"]) <= 3 and not drawn["mean"]["beyond"] and
                  not drawn["absolute"]["beyond"] and drawn["outsideDots"] == 0 and
                  float(drawn["tau"]) >= 0.8, "honest judge %d stands out: %r" % (number, drawn))
        biased = picture["judges"]["4"]
        check(biased["mean"]["value"] >= 12 and biased["mean"]["beyond"] and
              biased["outsideDots"] >= 8, "the biased judge does not stand out: %r" % biased)
        reversing = picture["judges"]["5"]
        check(reversing["absolute"]["value"] >= 10 and reversing["outsideDots"] >= 6 and
              float(reversing["tau"]) <= -0.8,
              "the reversing judge does not stand out: %r" % reversing)
        check(float(figures[5][8]) <= -0.8 and float(figures[5][9]) <= -0.8,
              "the report's τ for judge 5: %r" % figures[5])

        # The page's spreadsheet is the console's, byte for byte.
        driver.find_element(By.ID, "judges-report-csv").click()
        with open(report_path, "rb") as file:
            check(downloaded(downloads, "judges-report.csv") == file.read(),
                  "the page's judges' report differs from the console's export")

        # The scores behind the biased judge's figures.
        driver.find_element(By.CSS_SELECTOR, '[data-key="report-cells-4"]').click()
        cells = driver.find_elements(By.CSS_SELECTOR, "#report-cells tbody tr")
        check(len(cells) == 12, "judge 4's scores: %d rows" % len(cells))
        check(len(driver.find_elements(By.CSS_SELECTOR, "#report-cells tbody tr.outside"))
              == int(figures[4][7]), "judge 4's scores outside the corridor")
        driver.execute_script("document.getElementById('report-cells').scrollIntoView()")
        driver.save_screenshot(os.path.join(shots, "judges-report-cells.png"))
        driver.execute_script("document.getElementById('judges-report').scrollTop = 0")
        driver.save_screenshot(os.path.join(shots, "judges-report.png"))
    finally:
        common.close_all(driver, [], server)


class CorridorServer(WebServer):
    """The program with a corridor of its own, on a fixed web port."""

    def __init__(self, program, roster, db, web_port, corridor):
        self.process = subprocess.Popen(
            [program, "--listen", "127.0.0.1:0", "--web", "127.0.0.1:%d" % web_port, "--db", db,
             "--roster", roster, "--corridor", str(corridor)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = []
        self.buffer = b""
        first = self.wait_for("listening on ")
        self.port = int(first.rsplit(":", 1)[1])
        self.board = self.wait_for("board on http://").split()[2]


def run(program, shots):
    work = tempfile.mkdtemp(prefix="benchpad-sheet-")
    try:
        check_large_sheet(program, work, shots)
        check_judges_report(program, work, shots)
        print("results sheet browser test passed; pages and pictures in " + shots)
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(common.run_test(run, needs=(("pdftotext", "poppler-utils"),
                                         ("pdftoppm", "poppler-utils"),
                                         ("pdfinfo", "poppler-utils"))))
