// The judges' report on the organiser's page: each judge's deviations from the cells' results
// drawn against the corridor, the figures in a table, and the scores behind each figure. The
// server computes every figure; this only draws them.
'use strict';

(function () {
  const { el, clear } = window.boardCommon;
  const $ = (id) => document.getElementById(id);
  // The picture is the page's own <svg>, so its namespace comes from there, not from a URL.
  const svgNs = $('report-picture').namespaceURI;

  // The picture's geometry, in its own units (it scales to the dialog's width).
  const kWidth = 900;
  const kLabel = 170;      // judges' names
  const kPlotLeft = kLabel + 10;
  const kPlotRight = kWidth - 210;
  const kOutsideColumn = kPlotRight + 40;
  const kAgreementColumn = kPlotRight + 110;
  const kRow = 36;
  const kTop = 34;         // the axis' labels

  let data = null;

  function svg(name, attributes, text) {
    const node = document.createElementNS(svgNs, name);
    for (const [attribute, value] of Object.entries(attributes || {})) {
      node.setAttribute(attribute, String(value));
    }
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function number(text) {
    return text === '' || text === undefined ? null : Number(text);
  }

  // Half the axis, in per cent of the highest score: room for every score drawn, at least twice
  // the corridor, in steps of ten.
  function reach(report) {
    let widest = report.corridor * 2;
    for (const judge of report.judges) {
      for (const cell of judge.cells) widest = Math.max(widest, Math.abs(Number(cell.percent)));
    }
    return Math.min(100, Math.ceil(widest / 10) * 10);
  }

  function draw(report) {
    const half = reach(report);
    const scale = (kPlotRight - kPlotLeft) / 2 / half; // units per per cent
    const zero = (kPlotLeft + kPlotRight) / 2;
    const x = (percent) => zero + percent * scale;
    const height = kTop + report.judges.length * kRow + 26;
    const picture = $('report-picture');
    clear(picture);
    picture.setAttribute('viewBox', '0 0 ' + kWidth + ' ' + height);
    picture.dataset.scale = scale;
    picture.dataset.zero = zero;
    picture.appendChild(svg('title', {}, '各评委评分与结果的偏差（占满分的百分比）；阴影为 ±' +
      report.corridor + '% 的范围'));
    // Every other row striped, under the corridor and the axis so both run through.
    report.judges.forEach(function (judge, row) {
      if (row % 2 === 0) return;
      picture.appendChild(svg('rect', { class: 'stripe', x: 0, y: kTop + row * kRow, width: kWidth,
        height: kRow }));
    });
    const corridor = svg('rect', {
      class: 'corridor', x: x(-report.corridor), y: kTop - 6,
      width: 2 * report.corridor * scale, height: report.judges.length * kRow + 6,
      'data-from': -report.corridor, 'data-to': report.corridor,
    });
    picture.appendChild(corridor);
    // The axis: the ends, the corridor's edges and zero.
    for (const tick of [-half, -report.corridor, 0, report.corridor, half]) {
      picture.appendChild(svg('line', {
        class: tick === 0 ? 'axis zero' : 'axis', x1: x(tick), x2: x(tick), y1: kTop - 6,
        y2: kTop + report.judges.length * kRow,
      }));
      picture.appendChild(svg('text', { class: 'tick', x: x(tick), y: kTop - 12 },
        (tick > 0 ? '+' : '') + tick + '%'));
    }
    picture.appendChild(svg('text', { class: 'column-head', x: kOutsideColumn, y: kTop - 12 },
      '超出范围'));
    picture.appendChild(svg('text', { class: 'column-head', x: kAgreementColumn, y: kTop - 12 },
      '排序一致性'));

    report.judges.forEach(function (judge, row) {
      const middle = kTop + row * kRow + kRow / 2;
      const group = svg('g', { class: 'judge', 'data-judge': judge.judge });
      group.appendChild(svg('text', { class: 'who', x: kLabel, y: middle + 5 }, judge.title));
      // Every score as a dot, those outside the corridor marked.
      for (const cell of judge.cells) {
        const dot = svg('circle', {
          class: cell.outside ? 'score outside' : 'score', cx: x(Number(cell.percent)),
          cy: middle - 9, r: 3, 'data-value': cell.percent,
        });
        dot.appendChild(svg('title', {}, data.categories[cell.category].name + ' · ' +
          data.contestants[cell.contestant] + '：' + cell.score + '，结果 ' + cell.result +
          '，偏差 ' + cell.deviation));
        group.appendChild(dot);
      }
      // The mean deviation (signed) and the mean absolute deviation, as bars from zero.
      const bars = [['mean', judge.meanDeviationPercent, middle - 3, 8],
        ['absolute', judge.meanAbsolutePercent, middle + 7, 5]];
      for (const [kind, text, top, thickness] of bars) {
        const value = number(text);
        if (value === null) continue;
        const beyond = Math.abs(value) > report.corridor;
        const bar = svg('rect', {
          class: 'bar ' + kind + (beyond ? ' beyond' : ''), x: Math.min(x(0), x(value)), y: top,
          width: Math.abs(value) * scale, height: thickness, 'data-value': text,
        });
        bar.appendChild(svg('title', {}, (kind === 'mean' ? '平均偏差 ' : '平均绝对偏差 ') + text +
          '%'));
        group.appendChild(bar);
      }
      const outside = svg('text', { class: 'outside-count' + (judge.outside > 0 ? ' some' : ''),
        x: kOutsideColumn, y: middle + 5, 'data-value': judge.outside },
      judge.outside + ' / ' + judge.scores);
      group.appendChild(outside);
      const taus = judge.agreement.filter(function (t) { return t !== ''; }).map(Number);
      const lowest = taus.length ? Math.min.apply(null, taus) : null;
      group.appendChild(svg('text', {
        class: 'agreement' + (lowest !== null && lowest < 0.5 ? ' low' : ''), x: kAgreementColumn,
        y: middle + 5, 'data-value': lowest === null ? '' : lowest.toFixed(2),
      }, lowest === null ? '—' : '最低 τ ' + lowest.toFixed(2)));
      picture.appendChild(group);
    });
    const legendY = kTop + report.judges.length * kRow + 18;
    picture.appendChild(svg('text', { class: 'legend', x: kPlotLeft, y: legendY },
      '点：每个评分与该项结果之差（占满分%）；粗条：平均偏差；细条：平均绝对偏差；阴影：±' +
      report.corridor + '% 范围'));
    return picture;
  }

  function figureTable(report) {
    const table = el('table', 'report-figures');
    table.id = 'report-figures';
    const head = el('thead');
    const titles = ['评委', '评分数', '平均偏差（分）', '平均偏差（占满分）', '平均绝对偏差（分）',
      '平均绝对偏差（占满分）', '超出 ±' + report.corridor + '% 范围'];
    const headRow = el('tr');
    for (const title of titles) headRow.appendChild(el('th', '', title));
    for (const category of report.categories) headRow.appendChild(el('th', '', category.name + ' τ'));
    headRow.appendChild(el('th', '', ''));
    head.appendChild(headRow);
    table.appendChild(head);
    const body = el('tbody');
    for (const judge of report.judges) {
      const row = el('tr');
      row.dataset.judge = judge.judge;
      const percent = (text) => (text === '' ? '—' : text + '%');
      const cells = [judge.title, String(judge.scores), judge.meanDeviation || '—',
        percent(judge.meanDeviationPercent), judge.meanAbsolute || '—',
        percent(judge.meanAbsolutePercent), String(judge.outside)];
      for (const text of cells) row.appendChild(el('td', '', text));
      for (const tau of judge.agreement) row.appendChild(el('td', 'tau', tau === '' ? '—' : tau));
      const open = el('button', 'small', '查看评分');
      open.type = 'button';
      open.dataset.key = 'report-cells-' + judge.judge;
      open.addEventListener('click', function () { showCells(judge); });
      const last = el('td');
      last.appendChild(open);
      row.appendChild(last);
      body.appendChild(row);
    }
    table.appendChild(body);
    return table;
  }

  // The scores behind one judge's figures, those outside the corridor first.
  function showCells(judge) {
    const box = $('report-cells');
    clear(box);
    box.hidden = false;
    box.appendChild(el('h3', '', judge.title + ' 的 ' + judge.cells.length + ' 个评分'));
    const table = el('table', 'report-cells');
    const headRow = el('tr');
    for (const title of ['分数类别', '参赛者', '评分', '结果', '偏差', '占满分', '超出范围']) {
      headRow.appendChild(el('th', '', title));
    }
    const head = el('thead');
    head.appendChild(headRow);
    table.appendChild(head);
    const body = el('tbody');
    const cells = judge.cells.slice().sort(function (a, b) {
      return Number(b.outside) - Number(a.outside) ||
        Math.abs(Number(b.percent)) - Math.abs(Number(a.percent));
    });
    for (const cell of cells) {
      const row = el('tr', cell.outside ? 'outside' : '');
      for (const text of [data.categories[cell.category].name, data.contestants[cell.contestant],
        cell.score, cell.result, cell.deviation, cell.percent + '%', cell.outside ? '是' : '']) {
        row.appendChild(el('td', '', text));
      }
      body.appendChild(row);
    }
    table.appendChild(body);
    box.appendChild(table);
    box.scrollIntoView({ block: 'nearest' });
  }

  function show(report) {
    data = report;
    $('report-cells').hidden = true;
    clear($('report-cells'));
    const any = report.judges.some(function (judge) { return judge.scores > 0; });
    $('report-empty').hidden = any;
    $('report-picture').style.display = any ? '' : 'none';
    if (any) draw(report);
    const figures = $('report-figures-box');
    clear(figures);
    figures.appendChild(figureTable(report));
    $('report-corridor').textContent = String(report.corridor);
    const dialog = $('judges-report');
    if (!dialog.open) dialog.showModal();
  }

  $('judges-report-close').addEventListener('click', function () { $('judges-report').close(); });
  window.judgesReport = { show: show };
})();
