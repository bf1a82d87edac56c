// The audience's board: the title, the standing prompt, one mark per judge, the result, and the
// ranking with each category's rule, a page at a time when the field is larger than the screen.
'use strict';

(function () {
  const { el, clear, follow } = window.boardCommon;

  // Long enough to find one's name on a page, short enough that a whole field of 40 comes round
  // within half a minute.
  const PAGE_SECONDS = 7;
  // A row's height in hundredths of the screen's height. The least holds a name of 30
  // characters in two lines and still lets 12 rows share one 16:9 screen such as 1280x720.
  const ROW_LEAST = 5.2;
  const ROW_MOST = 8;
  const ROW_GAP = 0.7;
  // Beyond this many categories the columns would squeeze the names: only the total is shown.
  const MOST_CATEGORY_COLUMNS = 5;

  let latest = null;
  let page = 0;
  let pageTimer = null;

  // A hundredth of the screen's height in pixels, as --u in board.css.
  function unit() {
    return Math.min(window.innerHeight / 100, window.innerWidth * 0.005625);
  }

  // A Chinese font's ascent and descent reach past a tight line height and count as overflow,
  // though no ink is cut: a share of the type's size (a fifth for one line) is allowed for them.
  function overflows(node, share) {
    const slack = parseFloat(getComputedStyle(node).fontSize) * (share === undefined ? 0.2 : share);
    return node.scrollWidth > node.clientWidth + 1 || node.scrollHeight > node.clientHeight + slack;
  }

  // The largest of the sizes (in --u) at which the text fits its box; the smallest otherwise.
  function fitText(node, sizes, share) {
    const u = unit();
    for (const size of sizes) {
      node.style.fontSize = (size * u).toFixed(2) + 'px';
      if (!overflows(node, share)) return;
    }
  }

  function categoryOf(state, name) {
    return state.categories.find(function (category) { return category.name === name; });
  }

  function ruleLine(category, weighted) {
    let text = '每位评委满分 ' + category.highest + ' · ' + category.rule;
    if (weighted) text += ' · 计入总分 ×' + (category.weight || '1');
    return text;
  }

  function isWeighted(state) {
    return state.categories.some(function (category) { return category.weight !== null; });
  }

  function renderTitle(state) {
    const masthead = document.getElementById('masthead');
    const title = document.getElementById('title');
    const text = state.title || '';
    document.title = text ? text + ' · 评分看板' : '评分看板';
    masthead.hidden = text === '';
    title.textContent = text;
    title.style.fontSize = '';
    if (text) fitText(title, [4.4, 3.8, 3.2, 2.8]);
  }

  function renderPrompt(state) {
    const prompt = state.prompt;
    const contestant = document.getElementById('prompt-contestant');
    const category = document.getElementById('prompt-category');
    const rule = document.getElementById('prompt-rule');
    const marks = document.getElementById('marks');
    const outcome = document.getElementById('outcome');
    const result = document.getElementById('result');
    const judges = document.getElementById('result-judges');
    clear(marks);
    document.getElementById('prompt-caption').textContent = state.finished ? '比赛结束' : '正在评分';
    if (state.finished) return renderPodium(state);
    if (!prompt) {
      contestant.textContent = '等待开始';
      category.textContent = '';
      rule.textContent = '';
      outcome.classList.add('pending');
      result.textContent = '';
      judges.textContent = '';
      fitText(contestant, [9]);
      return;
    }
    contestant.textContent = prompt.contestant;
    fitText(contestant, [9, 7.5, 6, 5, 4.2, 3.6, 3]);
    category.textContent = prompt.category;
    const standing = categoryOf(state, prompt.category);
    rule.textContent = standing ? ruleLine(standing, isWeighted(state)) : '';
    fitText(rule, [2.3, 2, 1.7]);
    for (const mark of prompt.marks) {
      const tile = el('div', 'mark');
      tile.dataset.judge = String(mark.judge);
      tile.appendChild(el('div', 'who', mark.name));
      let sign;
      if (prompt.complete && mark.score !== undefined) {
        tile.classList.add('shown');
        if (mark.dropped) tile.classList.add('dropped');
        sign = mark.score;
      } else if (mark.scored) {
        tile.classList.add('scored');
        sign = '✓';
      } else {
        tile.classList.add('waiting');
        sign = '…';
      }
      if (!mark.connected) tile.classList.add('absent');
      tile.appendChild(el('div', 'sign', sign));
      marks.appendChild(tile);
    }
    marks.classList.toggle('few', prompt.marks.length <= 5);
    const shown = prompt.complete && prompt.result !== null;
    outcome.classList.toggle('pending', !shown);
    result.textContent = shown ? prompt.result : '';
    // A result resting on fewer judges than were asked says so.
    judges.textContent = shown && prompt.judges ? '（' + prompt.judges + ' 评委）' : '';
  }

  // The end of the contest: the first three, set apart where the prompt stood.
  function renderPodium(state) {
    const contestant = document.getElementById('prompt-contestant');
    const marks = document.getElementById('marks');
    contestant.textContent = '最终排名';
    fitText(contestant, [9, 7.5]);
    document.getElementById('prompt-category').textContent = '';
    document.getElementById('prompt-rule').textContent = '';
    document.getElementById('outcome').classList.add('pending');
    document.getElementById('result').textContent = '';
    document.getElementById('result-judges').textContent = '';
    const places = ['第一名', '第二名', '第三名'];
    for (const entry of state.ranking) {
      if (entry.rank === null || entry.rank > 3) break;
      const tile = el('div', 'mark podium place-' + entry.rank);
      tile.appendChild(el('div', 'who', places[entry.rank - 1]));
      tile.appendChild(el('div', 'sign', entry.contestant));
      tile.appendChild(el('div', 'total', entry.total));
      marks.appendChild(tile);
      fitText(tile.querySelector('.sign'), [4.4, 3.6, 3, 2.4], 0.15);
    }
    marks.classList.add('podiums');
    marks.classList.remove('few');
  }

  function isCorrected(state, entry, category) {
    const contestant = state.contestants.indexOf(entry.contestant);
    return (state.corrections || []).some(function (cell) {
      return cell[0] === category && cell[1] === contestant;
    });
  }

  function showsCategories(state) {
    return state.categories.length >= 2 && state.categories.length <= MOST_CATEGORY_COLUMNS;
  }

  function renderRules(state) {
    const rules = document.getElementById('rules');
    clear(rules);
    rules.hidden = false;
    const weighted = isWeighted(state);
    for (const category of state.categories) {
      const item = el('li');
      item.appendChild(el('span', 'what', category.name + '：'));
      item.appendChild(document.createTextNode(
        category.rule + (weighted ? ' ×' + (category.weight || '1') : '')));
      rules.appendChild(item);
    }
    if (state.categories.length > 1) {
      const item = el('li');
      item.appendChild(el('span', 'what', '总分：'));
      item.appendChild(document.createTextNode(weighted ? '各项得分乘以权重后相加' : '各项得分相加'));
      rules.appendChild(item);
    }
    // Cut in half it would only confuse: without room for all of it, it goes.
    if (overflows(rules)) rules.hidden = true;
  }

  function renderHead(state) {
    const head = document.getElementById('ranking-head');
    clear(head);
    head.appendChild(el('span', 'rank', '名次'));
    head.appendChild(el('span', 'name', '参赛者'));
    const weighted = isWeighted(state);
    if (showsCategories(state)) {
      for (const category of state.categories) {
        const column = el('span', 'cell');
        column.appendChild(el('span', 'label', category.name));
        if (weighted) column.appendChild(el('span', 'weight', '×' + (category.weight || '1')));
        head.appendChild(column);
      }
    }
    const labels = head.querySelectorAll('.label');
    head.appendChild(el('span', 'total', '总分'));
    const u = unit();
    let columns = (5 * u).toFixed(1) + 'px minmax(0, 1fr)';
    if (showsCategories(state)) {
      columns += (' ' + (10.5 * u).toFixed(1) + 'px').repeat(state.categories.length);
    }
    columns += ' ' + (12 * u).toFixed(1) + 'px';
    document.getElementById('standings').style.setProperty('--columns', columns);
    for (const label of labels) fitText(label, [2, 1.7, 1.45]);
  }

  function shortOfJudges(entry, category) {
    return entry.judges && entry.judges[category] ? entry.judges[category] + ' 评委' : null;
  }

  function rankingRow(state, entry, highest, standingName) {
    const row = el('li', 'row ' + (entry.rank === null ? 'unranked' : 'ranked'));
    if (entry.contestant === standingName) row.classList.add('standing');
    if (state.finished && entry.rank !== null && entry.rank <= 3) {
      row.classList.add('podium', 'place-' + entry.rank);
    }
    row.appendChild(el('span', 'rank', entry.rank === null ? '–' : entry.rank));
    row.appendChild(el('span', 'name', entry.contestant));
    let note = null;
    state.categories.forEach(function (category, k) {
      const short = shortOfJudges(entry, k);
      if (!showsCategories(state)) {
        note = note || (isCorrected(state, entry, k) ? '更正中' : short);
        return;
      }
      const cell = el('span', 'cell');
      const value = entry.results ? entry.results[k] : null;
      cell.appendChild(el('span', 'value', value === null ? '–' : value));
      // A judge is correcting this score: what shows stands until the new score is in.
      if (isCorrected(state, entry, k)) {
        cell.appendChild(el('span', 'note', '更正中'));
      } else if (short && value !== null) {
        cell.appendChild(el('span', 'note', short));
      }
      row.appendChild(cell);
    });
    const total = el('span', 'total');
    total.appendChild(el('span', 'value', entry.total === null ? '' : entry.total));
    if (note) total.appendChild(el('span', 'note', note));
    row.appendChild(total);
    const bar = el('span', 'bar');
    const share = entry.total !== null && highest > 0 ? Number(entry.total) / highest : 0;
    bar.style.width = (Math.max(0, Math.min(1, share)) * 100).toFixed(2) + '%';
    row.appendChild(bar);
    return row;
  }

  // Long names take two lines in smaller type rather than being cut off. Two lines leave
  // little room above and below, so the allowance for the font's reach is smaller.
  function fitName(row) {
    const name = row.querySelector('.name');
    if (!overflows(name)) return;
    name.classList.add('wrap');
    fitText(name, [2.1, 1.9, 1.7, 1.5], 0.15);
  }

  // How many rows a page holds and how tall they are, from the room the ranking has now.
  function pageShape(count) {
    const list = document.getElementById('ranking');
    const u = unit();
    const room = list.clientHeight;
    const least = ROW_LEAST * u;
    const gap = ROW_GAP * u;
    const fits = Math.max(2, Math.floor((room + gap) / (least + gap)));
    if (count <= fits) {
      const height = Math.min(ROW_MOST * u, (room + gap) / Math.max(count, 1) - gap);
      return { perPage: Math.max(count, 1), slots: Math.max(count, 1), height: height, paged: false };
    }
    // The last slot of every page is kept for the standing contestant when it is elsewhere.
    return { perPage: fits - 1, slots: fits, height: least, paged: true };
  }

  function renderRanking(state) {
    renderHead(state);
    const list = document.getElementById('ranking');
    const pageLabel = document.getElementById('page');
    clear(list);
    const ranking = state.ranking;
    const shape = pageShape(ranking.length);
    const pages = Math.max(1, Math.ceil(ranking.length / shape.perPage));
    page = Math.min(page, pages - 1);
    list.style.setProperty('--rows', 'repeat(' + shape.slots + ', ' + shape.height.toFixed(1) + 'px)');
    document.body.dataset.page = String(page + 1);
    document.body.dataset.pages = String(pages);
    pageLabel.textContent = pages > 1 ? '第 ' + (page + 1) + ' / ' + pages + ' 页' : '';

    let highest = 0;
    for (const entry of ranking) {
      if (entry.total !== null) highest = Math.max(highest, Number(entry.total));
    }
    const standingName = state.prompt ? state.prompt.contestant : null;
    const first = page * shape.perPage;
    const shown = ranking.slice(first, first + shape.perPage);
    for (const entry of shown) {
      const row = rankingRow(state, entry, highest, standingName);
      list.appendChild(row);
      fitName(row);
    }
    // The contestant on stage is always in view: below the page when it is on another one.
    if (shape.paged && standingName !== null &&
        !shown.some(function (entry) { return entry.contestant === standingName; })) {
      const entry = ranking.find(function (e) { return e.contestant === standingName; });
      if (entry) {
        const row = rankingRow(state, entry, highest, standingName);
        row.classList.add('pinned');
        list.appendChild(row);
        fitName(row);
      }
    }
    schedulePages(pages);
  }

  function schedulePages(pages) {
    if (pages > 1 && pageTimer === null) {
      pageTimer = window.setInterval(function () { turn(1); }, PAGE_SECONDS * 1000);
    } else if (pages <= 1 && pageTimer !== null) {
      window.clearInterval(pageTimer);
      pageTimer = null;
    }
  }

  function turn(step) {
    if (!latest) return;
    const pages = Number(document.body.dataset.pages || '1');
    page = (page + step + pages) % pages;
    renderRanking(latest);
  }

  function render(state) {
    latest = state;
    document.body.dataset.finished = state.finished ? 'yes' : 'no';
    document.getElementById('standings-title').textContent = state.finished ? '最终排名' : '排名';
    document.getElementById('marks').classList.remove('podiums');
    renderTitle(state);
    renderPrompt(state);
    renderRules(state);
    renderRanking(state);
  }

  // Whoever runs the projector may turn the pages by hand; the turning goes on from there.
  document.addEventListener('keydown', function (event) {
    const forward = ['ArrowRight', 'ArrowDown', 'PageDown', ' '];
    const back = ['ArrowLeft', 'ArrowUp', 'PageUp'];
    const step = forward.includes(event.key) ? 1 : back.includes(event.key) ? -1 : 0;
    if (step === 0 && event.key !== 'Home') return;
    event.preventDefault();
    if (pageTimer !== null) {
      window.clearInterval(pageTimer);
      pageTimer = null;
    }
    if (event.key === 'Home') page = 0;
    turn(step);
  });

  window.addEventListener('resize', function () {
    if (latest) render(latest);
  });

  follow(render);
})();
