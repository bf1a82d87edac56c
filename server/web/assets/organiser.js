// The organiser's page: the whole contest at a glance and the console's commands as buttons.
// The key from the link's fragment (#k=...) goes only in request headers, never in a URL, and
// lives in memory; the page shows data only while the server accepts that key.
'use strict';

(function () {
  const { el, clear, rerank } = window.boardCommon;
  const $ = (id) => document.getElementById(id);

  // A stream that carries nothing for this long is dead, even if the network has not said so:
  // the server sends at least a ping every few seconds.
  const kSilenceMs = 15000;
  const kFirstRetryMs = 1000;
  const kLongestRetryMs = 10000;

  const texts = {
    invalidLink: '此链接无效或已被更换：请在服务器控制台输入 organiser-link 获取新链接',
    noKey: '链接不完整：请在服务器控制台输入 organiser-link，用显示的完整链接打开此页面',
    connecting: '正在连接…',
    online: '在线',
    offline: '连接已断开',
    reconnecting: '与服务器的连接已断开，正在重新连接…',
    refused: '链接无效',
    notOnline: '未连接到服务器，操作没有发出：请等连接恢复后再试',
    unreachable: '操作可能没有送达服务器（连接中断）：请等连接恢复后查看活动记录',
    busy: '服务器正在启动或停止，操作没有执行：请稍后再试',
    noPrompt: '尚未开始评分',
    noPromptHint: '点击右侧“评分进度”中的单元格，请评委为该参赛者的该项目打分。',
  };
  const sources = { console: '控制台', page: '网页' };
  const devices = { page: '网页', terminal: '终端' };

  let key = readKey();
  let state = null;
  let seenId = '';       // the id of the last state or change applied to state
  let online = false;
  let refused = false;
  let tab = 'progress';
  let retryMs = kFirstRetryMs;
  let stream = null;     // the follow request in progress: { controller, timer }
  let retryTimer = null;
  let answers = 0;
  let shownPrompt = '';  // the standing cell last brought into view
  let openTab = '';      // the tab last shown, so opening one is told apart from a new state
  let setupSeen = '';    // the set-up as the state last showed it

  function readKey() {
    return new URLSearchParams(location.hash.slice(1)).get('k') || '';
  }

  function withKey(extra) {
    return Object.assign({ Authorization: 'Bearer ' + key }, extra || {});
  }

  function judgeName(number) {
    const judge = state.judges.find(function (j) { return j.number === number; });
    return judge ? number + ' ' + judge.name : String(number);
  }

  function judgeList(numbers) {
    return numbers.map(judgeName).join('、');
  }

  function clock() {
    const now = new Date();
    return [now.getHours(), now.getMinutes(), now.getSeconds()]
      .map(function (n) { return String(n).padStart(2, '0'); }).join(':');
  }

  // ---- Connection and refusal. ----

  function setLink(kind, text) {
    const link = $('link');
    link.className = 'link ' + kind;
    link.textContent = text;
    document.body.dataset.link = kind;
  }

  function showStatus(text) {
    const status = $('status');
    status.textContent = text;
    status.hidden = text === '';
  }

  // Wrong, missing or revoked key: nothing of the contest stays in the document, shown or not.
  // Whoever has the page then (a borrowed laptop, a screen left open) could read a closed
  // dialog's judge link or a name in the title as easily as the table.
  function refuse(message) {
    refused = true;
    online = false;
    state = null;
    seenId = '';
    shownPrompt = '';
    tab = 'progress';
    openTab = '';
    setupSeen = '';
    window.setupView.forget();
    stopStream();
    clearTimeout(retryTimer);
    // Handlers hold the judge and the question they were made for.
    $('ask').onclose = null;
    for (const id of ['ask-yes', 'ask-no', 'new-link-card', 'new-link-close', 'correct-yes',
      'correct-no']) {
      $(id).onclick = null;
    }
    for (const dialog of document.querySelectorAll('dialog')) {
      if (dialog.open) dialog.close();
    }
    for (const id of ['judges-body', 'grid', 'ranking', 'view-categories', 'activity', 'feed',
      'tabs', 'standing-what', 'standing-detail', 'standing-tags', 'ask-text', 'new-link-text',
      'new-link-url', 'judges-summary', 'new-link-qr', 'new-link-wifi-name', 'correct-judge',
      'correct-category', 'correct-contestant', 'correct-now']) {
      clear($(id));
    }
    $('ask-yes').textContent = '确定';
    $('title').textContent = '组织者控制台';
    document.title = '组织者控制台';
    $('subtitle').hidden = true;
    $('desk').classList.remove('stale');
    $('answer').className = 'answer idle';
    $('answer-time').textContent = '';
    $('answer-text').textContent = '';
    $('desk').hidden = true;
    $('news').hidden = true;
    const said = message || texts.invalidLink;
    $('refusal-text').textContent = said;
    $('refusal-hint').hidden = said.includes('organiser-link');
    $('refusal').hidden = false;
    delete document.body.dataset.version;
    showStatus('');
    setLink('refused', texts.refused);
  }

  function stopStream() {
    if (!stream) return;
    clearTimeout(stream.timer);
    stream.controller.abort();
    stream = null;
  }

  async function errorText(response) {
    try {
      const body = await response.json();
      if (body && typeof body.error === 'string' && body.error !== '') return body.error;
    } catch (error) {
      // Not JSON: the caller's own words do.
    }
    return '';
  }

  function retryAfterMs(response) {
    return (Number(response.headers.get('Retry-After')) || 0) * 1000;
  }

  // A change as the server describes it (organiser_state.h), applied to the page's copy of the
  // whole state; false when it does not follow on from it.
  function applyChange(change) {
    if (!state || change.version !== state.version + 1) return false;
    for (const name of ['judges', 'prompt', 'finished', 'corrections']) {
      if (name in change) state[name] = change[name];
    }
    for (const [k, lowest, highest, by] of change.rank_shifts || []) {
      for (const cell of state.cells[k]) {
        if (cell.rank !== null && cell.rank >= lowest && cell.rank <= highest) cell.rank += by;
      }
    }
    for (const [k, c, rank] of change.ranks || []) state.cells[k][c].rank = rank;
    for (const [k, c, cell] of change.cells || []) state.cells[k][c] = cell;
    const ranking = state.ranking;
    for (const move of change.ranking || []) {
      ranking.splice(move.from, 1);
      ranking.splice(move.to, 0, move.row);
    }
    if (change.ranking) rerank(ranking);
    if (change.activity) {
      state.activity = state.activity.concat(change.activity).slice(-state.activity_kept);
    }
    state.version = change.version;
    return true;
  }

  // Follows the organiser's stream: one JSON object a line, the whole state first (or, coming
  // back, only what the page missed), then each change.
  async function connect() {
    if (refused) return;
    if (!key) return refuse(texts.noKey);
    const current = { controller: new AbortController(), timer: null };
    stream = current;
    const watch = function () {
      clearTimeout(current.timer);
      current.timer = setTimeout(function () { current.controller.abort(); }, kSilenceMs);
    };
    watch();
    let response;
    try {
      response = await fetch('/organiser/api/follow', {
        headers: withKey(seenId ? { 'Last-Event-ID': seenId } : {}),
        cache: 'no-store', signal: current.controller.signal,
      });
    } catch (error) {
      return lost(current, 0, '');
    }
    if (stream !== current) return;
    if (response.status === 401) return refuse(await errorText(response));
    if (response.status === 429) {
      // Too many wrong keys from this address lately: even the right one waits its turn.
      const waitMs = retryAfterMs(response);
      const why = (await errorText(response)) || '尝试次数过多';
      return lost(current, waitMs, why + '：' + Math.max(1, Math.round(Math.max(waitMs, retryMs) / 1000)) +
        ' 秒后自动重试…');
    }
    if (!response.ok || !response.body) {
      // A server starting or stopping (503), or a proxy in the way: try again shortly.
      return lost(current, 0, '');
    }
    const reader = response.body.getReader();
    const decoder = new TextDecoder('utf-8');
    let buffer = '';
    let end = null;
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        watch();
        buffer += decoder.decode(value, { stream: true });
        let at;
        while ((at = buffer.indexOf('\n')) >= 0) {
          const line = buffer.slice(0, at).trim();
          buffer = buffer.slice(at + 1);
          if (line === '') continue;
          let message;
          try {
            message = JSON.parse(line);
          } catch (error) {
            continue;
          }
          if (stream !== current) return;
          if (message.type === 'state' && message.state) {
            seenId = message.id || '';
            arrived(message.state);
          } else if (message.type === 'change' && message.change) {
            if (!applyChange(message.change)) {
              // Out of step (never expected): start again from the whole state.
              seenId = '';
              current.controller.abort();
              break;
            }
            seenId = message.id || '';
            arrived(state);
          } else if (message.type === 'end') {
            end = message;
          }
        }
      }
    } catch (error) {
      // Aborted by the watch or dropped by the network: reconnect below.
    }
    if (stream !== current) return;
    if (end && end.reason === 'revoked') return refuse(end.message);
    lost(current, 0, end && end.message ? end.message + '；' + texts.reconnecting : '');
  }

  // Waits and reconnects; says why when the server said so, else that the line dropped.
  function lost(current, waitMs, status) {
    if (stream !== current) return;
    clearTimeout(current.timer);
    stream = null;
    online = false;
    const delay = Math.max(retryMs, waitMs);
    retryMs = Math.min(retryMs * 2, kLongestRetryMs);
    setLink('offline', texts.offline);
    showStatus(status || texts.reconnecting);
    $('desk').classList.add('stale');
    clearTimeout(retryTimer);
    retryTimer = setTimeout(connect, delay);
  }

  function arrived(next) {
    retryMs = kFirstRetryMs;
    if (!online) {
      online = true;
      setLink('online', texts.online);
      showStatus('');
      $('desk').classList.remove('stale');
    }
    // A contest with nothing to score yet starts where it is set up.
    if (!state && next.categories.length === 0 && next.contestants.length === 0) tab = 'setup';
    state = next;
    $('refusal').hidden = true;
    $('desk').hidden = false;
    $('news').hidden = false;
    render();
    document.body.dataset.version = String(state.version);
  }

  // ---- Actions. ----

  function showAnswer(kind, text) {
    // An answer that arrives after the refusal would put the contest back on the page.
    if (refused) return;
    const box = $('answer');
    box.className = 'answer ' + kind;
    $('answer-time').textContent = clock();
    $('answer-text').textContent = text;
    document.body.dataset.answers = String(++answers);
  }

  async function act(body) {
    if (!online) return showAnswer('refused', texts.notOnline);
    let response;
    try {
      response = await fetch('/organiser/api/act', {
        method: 'POST',
        headers: withKey({ 'Content-Type': 'application/json' }),
        body: JSON.stringify(body),
        cache: 'no-store',
      });
    } catch (error) {
      return showAnswer('refused', texts.unreachable);
    }
    if (response.status === 401) return refuse(await errorText(response));
    if (response.status === 429) {
      const seconds = Math.max(1, Math.round(retryAfterMs(response) / 1000));
      return showAnswer('refused', '操作过于频繁，没有执行：请 ' + seconds + ' 秒后再试');
    }
    if (response.status === 503) return showAnswer('refused', texts.busy);
    let answer = null;
    try {
      answer = await response.json();
    } catch (error) {
      answer = null;
    }
    if (refused) return;
    if (!response.ok || !answer || typeof answer !== 'object') {
      const why = answer && answer.error ? answer.error : '服务器未能处理此操作（' + response.status + '）';
      return showAnswer('refused', why);
    }
    if (!answer.ok && answer.confirm) {
      return ask(answer.text, '重新评分', function () {
        act(Object.assign({}, body, { again: true }));
      }, function () {
        showAnswer('idle', '已取消，评委没有收到重新评分的请求');
      });
    }
    // Done, but not on disk yet: a restart now would not keep it, so it must not look settled.
    const kind = answer.ok ? (answer.pending ? 'pending' : 'ok') : 'refused';
    showAnswer(kind, answer.text || (answer.ok ? '完成' : '未执行'));
    if (answer.ok && answer.link) showNewLink(body.judge, answer);
  }

  // The page's own question, so it looks like the rest of the page and never blocks the stream.
  function ask(text, yes, then, otherwise) {
    if (refused) return;
    const dialog = $('ask');
    $('ask-text').textContent = text;
    $('ask-yes').textContent = yes;
    let answered = false;
    $('ask-yes').onclick = function () {
      answered = true;
      dialog.close();
      then();
    };
    $('ask-no').onclick = function () { dialog.close(); };
    dialog.onclose = function () {
      // A close from an earlier question arrives late, when this one may already be showing.
      if (dialog.open) return;
      if (!answered && otherwise) otherwise();
    };
    if (dialog.open) dialog.close();
    dialog.showModal();
    $('ask-no').focus();
  }

  // The QR code is drawn here from the rows the answer carries: the link never travels in a URL
  // of its own, and nothing of it stays in the browser's cache.
  function qrCode(rows) {
    const ns = 'http://www.w3.org/2000/svg';
    const quiet = 4;
    const size = rows.length + 2 * quiet;
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 ' + size + ' ' + size);
    svg.setAttribute('shape-rendering', 'crispEdges');
    const back = document.createElementNS(ns, 'rect');
    back.setAttribute('width', String(size));
    back.setAttribute('height', String(size));
    back.setAttribute('fill', '#fff');
    svg.appendChild(back);
    let d = '';
    rows.forEach(function (row, y) {
      // One rectangle per run of dark modules.
      let x = 0;
      while (x < row.length) {
        if (row[x] !== '1') { ++x; continue; }
        const start = x;
        while (x < row.length && row[x] === '1') ++x;
        d += 'M' + (start + quiet) + ' ' + (y + quiet) + 'h' + (x - start) + 'v1h-' + (x - start) + 'z';
      }
    });
    const dark = document.createElementNS(ns, 'path');
    dark.setAttribute('d', d);
    dark.setAttribute('fill', '#000');
    svg.appendChild(dark);
    return svg;
  }

  function showNewLink(judge, answer) {
    if (refused) return;
    const rows = Array.isArray(answer.qr) && answer.qr.every(function (row) {
      return typeof row === 'string' && row.length === answer.qr.length;
    }) ? answer.qr : [];
    $('new-link-text').textContent = '评委 ' + judgeName(judge) +
      (rows.length > 0 ? '：请用新手机扫描二维码，即可打分。' : ' 的新链接：');
    const holder = $('new-link-qr');
    clear(holder);
    if (rows.length > 0) holder.appendChild(qrCode(rows));
    holder.hidden = rows.length === 0;
    const wifi = typeof answer.wifi === 'string' ? answer.wifi : '';
    $('new-link-wifi-name').textContent = wifi;
    $('new-link-wifi').hidden = wifi === '';
    $('new-link-steps').classList.toggle('single', wifi === '');
    $('new-link-url').textContent = answer.link;
    $('new-link-card').onclick = function () { download('judge-cards', judge); };
    $('new-link-close').onclick = function () { $('new-link').close(); };
    const dialog = $('new-link');
    if (!dialog.open) dialog.showModal();
    $('new-link-close').focus();
  }

  // One judge scores an earlier cell again, chosen here: the same request as a score's button in
  // a category's table.
  function chooseCorrection(number) {
    if (refused || !state) return;
    const j = state.judges.findIndex(function (judge) { return judge.number === number; });
    if (j < 0) return;
    const categories = $('correct-category');
    const contestants = $('correct-contestant');
    const scoreOf = function (k, c) { return state.cells[k][c].scores[j]; };
    clear(categories);
    state.categories.forEach(function (category, k) {
      const option = el('option', null, category.name);
      option.value = String(k);
      categories.appendChild(option);
    });
    const fillContestants = function (chosen) {
      const k = Number(categories.value);
      clear(contestants);
      state.contestants.forEach(function (name, c) {
        const score = scoreOf(k, c);
        const option = el('option', null, name + '（' + (score === null ? '未评分' : score) + '）');
        option.value = String(c);
        contestants.appendChild(option);
      });
      contestants.value = String(chosen);
    };
    const showNow = function () {
      const score = scoreOf(Number(categories.value), Number(contestants.value));
      $('correct-now').textContent = score === null ? '这位评委还没有为这一项打分。' : '原分数：' + score;
    };
    // The standing category first, and in it the last contestant this judge has scored.
    const k0 = state.prompt ? state.prompt.category : 0;
    categories.value = String(k0);
    let c0 = 0;
    state.contestants.forEach(function (name, c) { if (scoreOf(k0, c) !== null) c0 = c; });
    fillContestants(c0);
    showNow();
    categories.onchange = function () { fillContestants(Number(contestants.value)); showNow(); };
    contestants.onchange = showNow;
    $('correct-judge').textContent = '评委 ' + judgeName(number) + ' 将收到这一项的评分请求：';
    const dialog = $('correct');
    $('correct-no').onclick = function () { dialog.close(); };
    $('correct-yes').onclick = function () {
      const category = Number(categories.value);
      const contestant = Number(contestants.value);
      dialog.close();
      act({ action: 'correct', judge: number, category: category, contestant: contestant });
    };
    if (!dialog.open) dialog.showModal();
    categories.focus();
  }

  function fileName(disposition) {
    if (!disposition) return '';
    const encoded = /filename\*\s*=\s*UTF-8''([^;]+)/i.exec(disposition);
    if (encoded) {
      try {
        return decodeURIComponent(encoded[1].trim());
      } catch (error) {
        // Fall through to the plain name.
      }
    }
    const plain = /filename\s*=\s*"([^"]*)"/i.exec(disposition) ||
      /filename\s*=\s*([^;\s]+)/i.exec(disposition);
    return plain ? plain[1] : '';
  }

  function sizeText(bytes) {
    if (bytes < 1024) return bytes + ' 字节';
    if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + ' KB';
    return (bytes / 1024 / 1024).toFixed(1) + ' MB';
  }

  // Fetched with the key in a header, then saved from memory: a plain link would need the key
  // in its URL. use, when given, takes the file instead of saving it.
  async function download(what, judge, use) {
    if (!online) return showAnswer('refused', texts.notOnline);
    const query = 'what=' + encodeURIComponent(what) +
      (judge !== undefined ? '&judge=' + encodeURIComponent(judge) : '');
    let response;
    try {
      response = await fetch('/organiser/api/download?' + query, { headers: withKey(), cache: 'no-store' });
    } catch (error) {
      return showAnswer('refused', '下载失败：无法连接服务器');
    }
    if (response.status === 401) return refuse(await errorText(response));
    if (response.status === 429) {
      const seconds = Math.max(1, Math.round(retryAfterMs(response) / 1000));
      return showAnswer('refused', '下载过于频繁：请 ' + seconds + ' 秒后再试');
    }
    if (!response.ok) {
      const why = response.status === 503 ? texts.busy : await errorText(response);
      return showAnswer('refused', '下载失败：' + (why || '服务器答复 ' + response.status));
    }
    let blob;
    try {
      blob = await response.blob();
    } catch (error) {
      return showAnswer('refused', '下载失败：传输中断，请重试');
    }
    const name = fileName(response.headers.get('Content-Disposition')) || what;
    if (use) return use(blob);
    const url = URL.createObjectURL(blob);
    const link = el('a');
    link.href = url;
    link.download = name;
    link.hidden = true;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
    showAnswer('ok', '已下载 ' + name + '（' + sizeText(blob.size) + '）');
  }

  // ---- What the organiser sees. ----

  function button(text, className, keyName, onClick) {
    const node = el('button', className, text);
    node.type = 'button';
    node.dataset.key = keyName;
    node.addEventListener('click', onClick);
    return node;
  }

  function renderHeader() {
    $('title').textContent = state.title || '组织者控制台';
    $('subtitle').hidden = !state.title;
    document.title = (state.title ? state.title + ' · ' : '') + '组织者控制台';
    const feed = $('feed');
    clear(feed);
    for (const entry of state.activity.slice(-2).reverse()) feed.appendChild(activityItem(entry));
  }

  function activityItem(entry) {
    const item = el('li');
    item.appendChild(el('span', 'time', entry.time));
    item.appendChild(el('span', 'source ' + entry.source, sources[entry.source] || entry.source));
    item.appendChild(el('span', 'text', entry.text));
    return item;
  }

  function ruleText(category) {
    let text = '满分 ' + category.highest + ' · ' + category.rule;
    if (category.weight !== null && category.weight !== undefined) text += ' · 权重 ' + category.weight;
    return text;
  }

  function renderStanding() {
    const prompt = state.prompt;
    const what = $('standing-what');
    const detail = $('standing-detail');
    const tags = $('standing-tags');
    clear(what);
    clear(detail);
    clear(tags);
    for (const id of ['next-contestant', 'next-category', 'again-all', 'reveal']) {
      $(id).disabled = !prompt || state.finished;
    }
    $('finish').textContent = state.finished ? '继续比赛' : '结束比赛';
    $('finish').classList.toggle('ended', !!state.finished);
    document.body.dataset.finished = state.finished ? 'yes' : 'no';
    if (state.finished) {
      what.appendChild(el('span', 'idle', '比赛已结束'));
      detail.appendChild(el('span', null, '看板显示最终排名，评委页面显示比赛已结束。'));
      tags.appendChild(el('span', 'tag done', '最终排名'));
      return;
    }
    if (!prompt) {
      what.appendChild(el('span', 'idle', texts.noPrompt));
      detail.appendChild(el('span', null, texts.noPromptHint));
      return;
    }
    const category = state.categories[prompt.category];
    const cell = state.cells[prompt.category][prompt.contestant];
    what.appendChild(el('span', 'contestant', state.contestants[prompt.contestant]));
    what.appendChild(el('span', 'dot', ' · '));
    what.appendChild(el('span', 'category', category.name));
    const scored = prompt.marks.filter(function (m) { return m.scored; }).length;
    const asked = prompt.marks.filter(function (m) { return m.asked; }).length;
    detail.appendChild(el('span', 'progress', '已评 ' + scored + ' / ' + asked));
    detail.appendChild(el('span', 'rule', ruleText(category)));
    if (cell.result !== null) {
      detail.appendChild(el('span', 'result', '结果 ' + cell.result +
        (cell.judges ? '（' + cell.judges + ' 评委）' : '')));
    }
    // Every judge asked has scored: the board shows the result without being told to.
    const allScored = asked > 0 && prompt.marks.every(function (m) { return !m.asked || m.scored; });
    if (allScored) tags.appendChild(el('span', 'tag done', '评分完毕'));
    else tags.appendChild(el('span', 'tag scoring', '评分中'));
    if (prompt.revealed) tags.appendChild(el('span', 'tag revealed', '分数已公开'));
    $('reveal').disabled = allScored || prompt.revealed;
  }

  function markOf(number) {
    if (!state.prompt) return null;
    return state.prompt.marks.find(function (m) { return m.judge === number; }) || null;
  }

  function renderJudges() {
    const body = $('judges-body');
    clear(body);
    let connected = 0;
    for (const judge of state.judges) {
      if (judge.connected) ++connected;
      const row = el('tr', judge.connected ? 'connected' : 'offline');
      row.dataset.judge = String(judge.number);
      const who = el('th');
      who.scope = 'row';
      who.appendChild(el('span', 'number', judge.number));
      who.appendChild(el('span', 'name', judge.name));
      row.appendChild(who);

      const link = el('td', 'connection');
      const line = el('span', 'state');
      line.appendChild(el('span', 'light'));
      line.appendChild(document.createTextNode(judge.connected
        ? (devices[judge.device] || '在线') : '未连接'));
      link.appendChild(line);
      if (judge.connected && judge.address) link.appendChild(el('span', 'address', judge.address));
      row.appendChild(link);

      const mark = markOf(judge.number);
      const scoreCell = el('td', 'mark');
      if (!mark) {
        scoreCell.classList.add('none');
        scoreCell.textContent = '—';
      } else if (mark.scored) {
        scoreCell.classList.add('scored');
        scoreCell.appendChild(el('span', 'word', '已评分'));
        if (mark.score !== null) {
          scoreCell.appendChild(document.createTextNode(' '));
          scoreCell.appendChild(el('span', 'score', mark.score));
        }
      } else if (!mark.connected) {
        scoreCell.classList.add('away');
        scoreCell.appendChild(el('span', 'word', '未连接'));
      } else if (mark.asked) {
        scoreCell.classList.add('waiting');
        scoreCell.appendChild(el('span', 'word', '待评分'));
      } else {
        scoreCell.classList.add('away');
        scoreCell.appendChild(el('span', 'word', '未收到'));
      }
      row.appendChild(scoreCell);

      const number = judge.number;
      const tools = el('td', 'tools');
      const again = button('重评', 'small act', 'again-' + number, function () {
        act({ action: 'again', judge: number });
      });
      again.disabled = !state.prompt;
      again.title = '请这位评委为当前项目重新打分';
      tools.appendChild(again);
      const correct = button('更正', 'small act', 'correct-judge-' + number, function () {
        chooseCorrection(number);
      });
      correct.title = '请这位评委重新为之前的某一项打分';
      // Something to put right once this judge has given a score.
      const j = state.judges.indexOf(judge);
      correct.disabled = !state.cells.some(function (row) {
        return row.some(function (cell) { return cell.scores[j] !== null; });
      });
      tools.appendChild(correct);
      const drop = button('断开连接', 'small act', 'drop-' + number, function () {
        ask('断开评委 ' + judgeName(number) + ' 的连接？评委可以随时重新登录。', '断开连接',
          function () { act({ action: 'drop', judge: number }); });
      });
      drop.disabled = !judge.connected;
      tools.appendChild(drop);
      tools.appendChild(button('更换链接', 'small act', 'revoke-' + number, function () {
        ask('为评委 ' + judgeName(number) + ' 更换链接？旧链接和已打印的评委卡立即失效，' +
          '正在使用网页的评委需用新链接重新打开。', '更换链接',
          function () { act({ action: 'revoke', judge: number }); });
      }));
      const card = button('评委卡', 'small', 'card-' + number, function () {
        download('judge-cards', number);
      });
      card.title = '下载这位评委的评委卡（含链接和二维码）';
      tools.appendChild(card);
      row.appendChild(tools);
      body.appendChild(row);
    }
    $('judges-summary').textContent = connected + ' / ' + state.judges.length + ' 在线';
  }

  function views() {
    const list = [{ id: 'progress', label: '评分进度' }, { id: 'ranking', label: '总分排名' }];
    state.categories.forEach(function (category, k) {
      list.push({ id: 'category-' + k, label: category.name });
    });
    list.push({ id: 'activity', label: '活动记录' });
    list.push({ id: 'setup', label: '比赛设置' });
    return list;
  }

  function showTab(id) {
    tab = id;
    for (const node of document.querySelectorAll('#tabs [role="tab"]')) {
      const selected = node.dataset.tab === tab;
      node.setAttribute('aria-selected', selected ? 'true' : 'false');
      node.tabIndex = selected ? 0 : -1;
    }
    for (const view of document.querySelectorAll('#view-body .view')) {
      view.hidden = view.dataset.tab !== tab;
    }
    // The set-up takes the whole width: its tables have many columns.
    $('desk').classList.toggle('setup-open', tab === 'setup');
    if (tab === 'setup' && (openTab !== 'setup' || !window.setupView.loaded())) {
      window.setupView.shown();
    }
    openTab = tab;
  }

  function renderTabs() {
    const tabs = $('tabs');
    clear(tabs);
    const list = views();
    if (!list.some(function (v) { return v.id === tab; })) tab = 'progress';
    for (const view of list) {
      const node = button(view.label, 'tab', 'tab-' + view.id, function () { showTab(view.id); });
      node.setAttribute('role', 'tab');
      node.dataset.tab = view.id;
      tabs.appendChild(node);
    }
  }

  // Arrow keys move between tabs, as in any tab bar.
  $('tabs').addEventListener('keydown', function (event) {
    const all = Array.from(document.querySelectorAll('#tabs [role="tab"]'));
    const at = all.findIndex(function (node) { return node.dataset.tab === tab; });
    let next = -1;
    if (event.key === 'ArrowRight') next = (at + 1) % all.length;
    else if (event.key === 'ArrowLeft') next = (at - 1 + all.length) % all.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = all.length - 1;
    if (next < 0) return;
    event.preventDefault();
    showTab(all[next].dataset.tab);
    all[next].focus();
  });

  function renderGrid() {
    const grid = $('grid');
    clear(grid);
    const head = el('thead');
    const top = el('tr');
    top.appendChild(el('th', 'corner', '参赛者'));
    for (const category of state.categories) {
      const th = el('th', null);
      th.scope = 'col';
      th.appendChild(el('span', 'name', category.name));
      th.appendChild(el('span', 'highest', '满分 ' + category.highest));
      top.appendChild(th);
    }
    head.appendChild(top);
    grid.appendChild(head);
    const body = el('tbody');
    const prompt = state.prompt;
    state.contestants.forEach(function (contestant, c) {
      const row = el('tr');
      const name = el('th', null);
      name.scope = 'row';
      name.appendChild(el('span', 'order', c + 1));
      name.appendChild(el('span', 'name', contestant));
      row.appendChild(name);
      state.categories.forEach(function (category, k) {
        row.appendChild(gridCell(state.cells[k][c], k, c, category, contestant,
          prompt && prompt.category === k && prompt.contestant === c));
      });
      body.appendChild(row);
    });
    grid.appendChild(body);
  }

  function gridCell(cell, k, c, category, contestant, standing) {
    const td = el('td');
    td.dataset.category = String(k);
    td.dataset.contestant = String(c);
    const complete = cell.missing.length === 0;
    td.className = complete ? 'complete' : cell.scored > 0 || cell.prompted ? 'partial' : 'idle';
    if (standing) td.classList.add('standing');
    const press = button('', 'cell', 'cell-' + k + '-' + c, function () {
      act({ action: 'prompt', category: k, contestant: c, again: false });
    });
    press.title = '请评委为 ' + contestant + ' · ' + category.name + ' 打分';
    const top = el('span', 'line');
    const count = cell.scored > 0 || cell.prompted
      ? '已评 ' + cell.scored + ' / ' + (cell.asked !== null ? cell.asked : state.judges.length)
      : '未评分';
    top.appendChild(el('span', 'count', count));
    if (cell.result !== null) top.appendChild(el('span', 'result', cell.result));
    press.appendChild(top);
    if (cell.scored > 0 && cell.missing.length > 0) {
      press.appendChild(el('span', 'missing', '缺：' + judgeList(cell.missing)));
    }
    if (cell.outliers.length > 0) {
      press.appendChild(el('span', 'outlier', '偏离：' + judgeList(cell.outliers)));
    }
    if (standing) press.appendChild(el('span', 'now', '正在评分'));
    td.appendChild(press);
    return td;
  }

  function rankText(rank) {
    return rank === null || rank === undefined ? '–' : String(rank);
  }

  function renderRanking() {
    const table = $('ranking');
    clear(table);
    const head = el('thead');
    const top = el('tr');
    top.appendChild(el('th', 'rank', '名次'));
    top.appendChild(el('th', 'who', '参赛者'));
    for (const category of state.categories) top.appendChild(el('th', 'value', category.header));
    top.appendChild(el('th', 'value total', '总分'));
    head.appendChild(top);
    table.appendChild(head);
    const body = el('tbody');
    for (const entry of state.ranking) {
      const row = el('tr');
      row.dataset.contestant = String(entry.contestant);
      row.appendChild(el('td', 'rank', rankText(entry.rank)));
      row.appendChild(el('td', 'who', state.contestants[entry.contestant]));
      entry.results.forEach(function (result) {
        row.appendChild(el('td', 'value', result === null ? '–' : result));
      });
      row.appendChild(el('td', 'value total', entry.total === null ? '–' : entry.total));
      body.appendChild(row);
    }
    table.appendChild(body);
  }

  function renderCategories() {
    const holder = $('view-categories');
    clear(holder);
    state.categories.forEach(function (category, k) {
      const view = el('div', 'view');
      view.dataset.tab = 'category-' + k;
      view.setAttribute('role', 'tabpanel');
      view.appendChild(el('h3', 'section', category.header));
      view.appendChild(el('p', 'rule', ruleText(category)));
      const table = el('table', 'results');
      table.dataset.category = String(k);
      const head = el('thead');
      const top = el('tr');
      top.appendChild(el('th', 'rank', '名次'));
      top.appendChild(el('th', 'who', '参赛者'));
      for (const judge of state.judges) {
        const th = el('th', 'score');
        th.appendChild(el('span', 'number', judge.number));
        th.appendChild(el('span', 'name', judge.name));
        top.appendChild(th);
      }
      top.appendChild(el('th', 'value', '结果'));
      head.appendChild(top);
      table.appendChild(head);
      const body = el('tbody');
      // Best first, as the results sheet will read; those without a result in roster order.
      const order = state.contestants.map(function (name, c) { return c; });
      order.sort(function (a, b) {
        const ra = state.cells[k][a].rank;
        const rb = state.cells[k][b].rank;
        if (ra === null && rb === null) return a - b;
        if (ra === null) return 1;
        if (rb === null) return -1;
        return ra - rb || a - b;
      });
      for (const c of order) {
        const cell = state.cells[k][c];
        const row = el('tr');
        row.dataset.contestant = String(c);
        row.appendChild(el('td', 'rank', rankText(cell.rank)));
        row.appendChild(el('td', 'who', state.contestants[c]));
        state.judges.forEach(function (judge, j) {
          const score = cell.scores[j];
          const td = el('td', 'score');
          td.dataset.judge = String(judge.number);
          const correcting = (state.corrections || []).some(function (x) {
            return x.judge === judge.number && x.category === k && x.contestant === c;
          });
          if (score === null) {
            td.textContent = '·';
          } else {
            // One judge scores this cell again; the others and the ranking stay as they are.
            const again = button(score, 'score-again', 'correct-' + k + '-' + c + '-' + judge.number,
              function () {
                ask('请评委 ' + judge.number + ' ' + judge.name + ' 重新为 ' + state.contestants[c] +
                  ' · ' + category.name + ' 打分？原分数 ' + score +
                  '，新分数保存前其他评委的分数和排名不变。', '请其重评', function () {
                  act({ action: 'correct', judge: judge.number, category: k, contestant: c });
                });
              });
            again.title = '请评委 ' + judge.number + ' 重新为这一项打分';
            td.appendChild(again);
            if (correcting) td.appendChild(el('span', 'note', '重评中'));
          }
          if (correcting) td.classList.add('correcting');
          if (score === null) td.classList.add('none');
          if (cell.dropped.includes(judge.number)) {
            td.classList.add('dropped');
            td.title = '计算结果时去掉的分数';
          }
          if (cell.outliers.includes(judge.number)) {
            td.classList.add('outlier');
            td.title = (td.title ? td.title + '；' : '') + '与其他评委相差较大';
          }
          row.appendChild(td);
        });
        const result = el('td', 'value', cell.result === null ? '–' : cell.result);
        if (cell.result !== null && cell.judges) result.appendChild(el('span', 'note', cell.judges));
        row.appendChild(result);
        body.appendChild(row);
      }
      table.appendChild(body);
      view.appendChild(table);
      holder.appendChild(view);
    });
  }

  function renderActivity() {
    const list = $('activity');
    clear(list);
    if (state.activity.length === 0) list.appendChild(el('li', 'empty', '还没有操作记录'));
    for (const entry of state.activity.slice().reverse()) list.appendChild(activityItem(entry));
  }

  // A new state replaces the page's content; what had the keyboard's focus and where each
  // column was scrolled to stay as they were.
  function render() {
    const focused = document.activeElement && document.activeElement.dataset
      ? document.activeElement.dataset.key : undefined;
    const scrolled = ['side', 'view-body'].map(function (id) { return [id, $(id).scrollTop]; });
    renderHeader();
    renderStanding();
    renderJudges();
    renderTabs();
    renderGrid();
    renderRanking();
    renderCategories();
    renderActivity();
    showTab(tab);
    // The set-up changed (here, on another page or at the console): an untouched form follows.
    const setup = JSON.stringify([state.title, state.judges.map(function (j) { return [j.number, j.name]; }),
      state.categories.map(function (k) { return [k.name, k.highest, k.rule, k.weight, k.header]; }),
      state.contestants]);
    if (setupSeen && setup !== setupSeen) window.setupView.contestChanged(tab === 'setup');
    setupSeen = setup;
    for (const [id, top] of scrolled) $(id).scrollTop = top;
    // A new standing cell comes into view once; after that the organiser scrolls freely.
    const prompt = state.prompt ? state.prompt.category + '/' + state.prompt.contestant : '';
    if (prompt !== shownPrompt) {
      shownPrompt = prompt;
      const standing = document.querySelector('#grid td.standing');
      // Only where the grid scrolls on its own: on a narrow screen the whole page would jump.
      if (standing && tab === 'progress' && getComputedStyle($('view-body')).overflowY !== 'visible') {
        standing.scrollIntoView({ block: 'center' });
      }
    }
    if (focused) {
      const again = document.querySelector('[data-key="' + CSS.escape(focused) + '"]');
      if (again && again !== document.activeElement) again.focus({ preventScroll: true });
    }
  }

  // ---- Wiring. ----

  $('next-contestant').addEventListener('click', function () {
    act({ action: 'next', what: 'contestant' });
  });
  $('next-category').addEventListener('click', function () {
    act({ action: 'next', what: 'category' });
  });
  $('again-all').addEventListener('click', function () {
    act({ action: 'again' });
  });
  $('reveal').addEventListener('click', function () {
    act({ action: 'reveal' });
  });
  $('finish').addEventListener('click', function () {
    if (state && state.finished) return act({ action: 'finish', again: true });
    ask('结束比赛？看板将显示最终排名，评委将无法再打分（之后可以点“继续比赛”撤销）。', '结束比赛',
      function () { act({ action: 'finish' }); });
  });
  for (const node of document.querySelectorAll('#downloads .download')) {
    node.addEventListener('click', function () { download(node.dataset.what); });
  }
  $('judges-report-open').addEventListener('click', function () {
    download('judges-report-data', undefined, async function (blob) {
      window.judgesReport.show(JSON.parse(await blob.text()));
    });
  });
  $('judges-report-csv').addEventListener('click', function () { download('judges-report'); });

  // A new link pasted into this tab starts over with its key.
  window.addEventListener('hashchange', function () {
    const next = readKey();
    if (next === key && !refused) return;
    key = next;
    refused = false;
    stopStream();
    clearTimeout(retryTimer);
    retryMs = kFirstRetryMs;
    $('refusal').hidden = true;
    setLink('connecting', texts.connecting);
    connect();
  });

  window.setupView.attach({
    headers: withKey,
    refuse: refuse,
    errorText: errorText,
    answer: showAnswer,
    online: function () { return online; },
    refused: function () { return refused; },
  });

  setLink('connecting', texts.connecting);
  connect();
})();
