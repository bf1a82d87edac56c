// The audience's board: the standing prompt, one mark per judge, the result and the ranking.
'use strict';

(function () {
  const { el, clear, follow } = window.boardCommon;

  function renderPrompt(prompt) {
    const contestant = document.getElementById('prompt-contestant');
    const category = document.getElementById('prompt-category');
    const marks = document.getElementById('marks');
    const outcome = document.getElementById('outcome');
    const result = document.getElementById('result');
    clear(marks);
    if (!prompt) {
      contestant.textContent = '等待开始';
      category.textContent = '';
      outcome.classList.add('pending');
      result.textContent = '';
      return;
    }
    contestant.textContent = prompt.contestant;
    // Long names get smaller type instead of being cut off.
    const length = Array.from(prompt.contestant).length;
    contestant.classList.toggle('long', length > 10);
    contestant.classList.toggle('very-long', length > 18);
    category.textContent = prompt.category + '（满分 ' + prompt.highest + '）';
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
    // A result resting on fewer judges than were asked says so.
    result.textContent = shown ? prompt.result + (prompt.judges ? '（' + prompt.judges + ' 评委）' : '') : '';
  }

  function renderRanking(ranking) {
    const list = document.getElementById('ranking');
    clear(list);
    let highest = 0;
    for (const entry of ranking) {
      if (entry.total !== null) highest = Math.max(highest, Number(entry.total));
    }
    for (const entry of ranking) {
      const row = el('li', entry.rank === null ? 'unranked' : 'ranked');
      row.appendChild(el('span', 'rank', entry.rank === null ? '–' : entry.rank));
      row.appendChild(el('span', 'name', entry.contestant));
      const track = el('span', 'track');
      const bar = el('span', 'bar');
      const share = entry.total !== null && highest > 0 ? Number(entry.total) / highest : 0;
      bar.style.width = (Math.max(0, Math.min(1, share)) * 100).toFixed(2) + '%';
      track.appendChild(bar);
      row.appendChild(track);
      row.appendChild(el('span', 'total', entry.total === null ? '' : entry.total));
      list.appendChild(row);
    }
  }

  follow(function (state) {
    renderPrompt(state.prompt);
    renderRanking(state.ranking);
  });
})();
