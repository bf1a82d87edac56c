// Shared by the board's pages: building elements from data as text only, and the live stream.
'use strict';

window.boardCommon = (function () {
  // Names and scores always go in as text, never as markup.
  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
  }

  function showStatus(text) {
    const status = document.getElementById('status');
    status.textContent = text;
    status.hidden = text === '';
  }

  // Every rank follows from the order: none without a total, the same as the row above for the
  // same total, else the position.
  function rerank(ranking) {
    ranking.forEach(function (row, i) {
      if (row.total === null) {
        row.rank = null;
      } else if (i > 0 && ranking[i - 1].total === row.total) {
        row.rank = ranking[i - 1].rank;
      } else {
        row.rank = i + 1;
      }
    });
  }

  // A change as the server describes it (only the parts that changed), applied to the page's
  // copy of the state: the judges or the prompt again, single progress cells, and rows of the
  // ranking taken out at one place and put in at another.
  function applyDelta(state, delta) {
    if ('judges' in delta) state.judges = delta.judges;
    if ('prompt' in delta) state.prompt = delta.prompt;
    if ('finished' in delta) state.finished = delta.finished;
    if ('corrections' in delta) state.corrections = delta.corrections;
    for (const [category, contestant, cell] of delta.progress || []) {
      state.progress[category][contestant] = cell;
    }
    for (const move of delta.ranking || []) {
      state.ranking.splice(move.from, 1);
      state.ranking.splice(move.to, 0, move.row);
    }
    if (delta.ranking) rerank(state.ranking);
    state.version = delta.version;
  }

  // Calls render with every new state: the first event is the board as it stands, then each
  // change, applied here. The browser reconnects a dropped stream by itself (saying which event
  // it saw last, so only what was missed comes), but gives up for good when the server answers
  // with anything but the stream (a full board, a board starting up), so the page tries again
  // itself: forever, waiting longer each time up to half a minute, spread a little so a room of
  // phones does not come back all at once.
  function follow(render) {
    const firstWait = 1000;
    const longestWait = 30000;
    let wait = firstWait;
    let source = null;
    let state = null;
    let lastId = '';

    function shown() {
      wait = firstWait;
      render(state);
      document.body.dataset.version = String(state.version);
      showStatus('');
    }

    function connect() {
      source = new EventSource('/events' + (state ? '?after=' + encodeURIComponent(lastId) : ''));
      source.addEventListener('state', function (event) {
        try {
          state = JSON.parse(event.data);
        } catch (error) {
          return;
        }
        lastId = event.lastEventId;
        shown();
      });
      source.addEventListener('delta', function (event) {
        let delta;
        try {
          delta = JSON.parse(event.data);
        } catch (error) {
          delta = null;
        }
        if (state && delta && delta.version <= state.version) return;
        if (!state || !delta || delta.version !== state.version + 1) {
          // A change that does not follow from this copy: start again from the whole state.
          source.close();
          state = null;
          connect();
          return;
        }
        applyDelta(state, delta);
        lastId = event.lastEventId;
        shown();
      });
      source.addEventListener('error', function () {
        if (source.readyState === EventSource.CLOSED) {
          retryLater();
        } else {
          showStatus('连接中断，正在重新连接…');
        }
      });
    }

    function retryLater() {
      source.close();
      // The server says how long to wait when it turns a page away.
      fetch('/api/state', { cache: 'no-store' }).then(function (response) {
        const asked = Number(response.headers.get('Retry-After')) * 1000 || 0;
        schedule(Math.max(wait, asked), response.status === 503);
      }, function () {
        schedule(wait, false);
      });
    }

    function schedule(delay, busy) {
      delay = Math.round(delay * (0.75 + Math.random() * 0.5));
      wait = Math.min(wait * 2, longestWait);
      const seconds = Math.max(1, Math.round(delay / 1000));
      showStatus((busy ? '看板观看人数已满，' : '与看板的连接已断开，') + seconds + ' 秒后自动重试…');
      document.body.dataset.retrying = 'true';
      setTimeout(function () {
        delete document.body.dataset.retrying;
        connect();
      }, delay);
    }

    connect();
  }

  return { el: el, clear: clear, follow: follow, applyDelta: applyDelta, rerank: rerank };
})();
