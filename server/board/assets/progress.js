// The organiser's progress view: who is connected, and who has scored what.
'use strict';

(function () {
  const { el, clear, follow } = window.boardCommon;

  function judgeName(state, number) {
    const judge = state.judges.find(function (j) { return j.number === number; });
    return judge ? number + ' ' + judge.name : String(number);
  }

  function render(state) {
    const standing = document.getElementById('standing');
    standing.textContent = state.prompt
      ? '正在评分：' + state.prompt.contestant + ' · ' + state.prompt.category + '（' +
        state.prompt.scored + ' 位评委已评分）'
      : '尚未开始评分';

    const judges = document.getElementById('judges');
    clear(judges);
    for (const judge of state.judges) {
      const where = judge.connected
        ? ' · 在线（' + (judge.device === 'page' ? '网页' : '终端') + ' ' + judge.address + '）'
        : ' · 未连接';
      const item = el('li', judge.connected ? 'connected' : 'offline',
        judge.number + ' ' + judge.name + where);
      item.dataset.judge = String(judge.number);
      judges.appendChild(item);
    }

    const grid = document.getElementById('grid');
    clear(grid);
    const head = el('tr');
    head.appendChild(el('th', null, '参赛者'));
    for (const category of state.categories) head.appendChild(el('th', null, category.name));
    grid.appendChild(head);
    state.contestants.forEach(function (contestant, c) {
      const row = el('tr');
      row.appendChild(el('th', null, contestant));
      state.categories.forEach(function (category, k) {
        const cell = state.progress[k][c];
        const td = el('td');
        td.dataset.category = String(k);
        td.dataset.contestant = String(c);
        if (cell.missing.length === 0) td.classList.add('complete');
        if (state.prompt && state.prompt.category === category.name &&
            state.prompt.contestant === contestant) {
          td.classList.add('standing');
        }
        td.appendChild(el('div', 'count', cell.scored + ' / ' + state.judges.length));
        if (cell.missing.length > 0 && cell.missing.length < state.judges.length) {
          td.appendChild(el('div', 'missing',
            '缺：' + cell.missing.map(function (n) { return judgeName(state, n); }).join('、')));
        }
        if (cell.outliers.length > 0) {
          td.appendChild(el('div', 'outlier',
            '偏离：' + cell.outliers.map(function (n) { return judgeName(state, n); }).join('、')));
        }
        row.appendChild(td);
      });
      grid.appendChild(row);
    });
  }

  follow(render);
})();
