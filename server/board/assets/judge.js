// The judge's page: the terminal's keypad and readings, in the browser. The key from the link's
// fragment (#k=...) goes only in request headers; the page is online while its login request
// streams, and a confirmed score stays on screen as not sent until the server says it is saved.
'use strict';

(function () {
  const kMaxEntry = 7;
  const promptTexts = ['请您打分！', '请您重新打分！', '请您重新打分！'];
  const texts = {
    welcome: '欢迎您：',
    scored: '打分完毕！',
    notEntered: '您还未输入！',
    overHighest: '您的评分超过了最大值，请重新输入！',
    connecting: '正在连接…',
    reconnecting: '正在重新连接…',
    noKey: '链接不完整：请用评委卡上的链接或二维码打开此页面',
  };
  // A stream that carries nothing for this long is dead, even if the network has not said so.
  const kSilenceMs = 15000;
  const kLongestRetryMs = 10000;

  const $ = (id) => document.getElementById(id);
  const key = (new URLSearchParams(location.hash.slice(1))).get('k') || '';

  const state = {
    entry: '',
    category: '',
    contestant: '',
    highest: '',
    prompted: false, // a prompt for this judge stands and has not been scored here
    page: '',        // this page's id while it is logged in
    online: false,
    stopped: false,  // replaced, revoked or dropped: waits for the judge
    retryMs: 1000,
    outbox: [],      // confirmed scores not yet saved, oldest first
    sending: false,
  };

  // ---- Exact decimal comparison: a score is never rounded on its way to the check. ----
  function decimalParts(text) {
    const m = /^(\d*)(?:\.(\d*))?$/.exec(text.trim());
    if (!m) return null;
    const whole = (m[1] || '0').replace(/^0+(?=\d)/, '');
    const fraction = (m[2] || '').replace(/0+$/, '');
    return [whole, fraction];
  }
  function compareDecimals(a, b) {
    const x = decimalParts(a);
    const y = decimalParts(b);
    if (!x || !y) return NaN;
    if (x[0].length !== y[0].length) return x[0].length < y[0].length ? -1 : 1;
    if (x[0] !== y[0]) return x[0] < y[0] ? -1 : 1;
    const n = Math.max(x[1].length, y[1].length);
    const fx = x[1].padEnd(n, '0');
    const fy = y[1].padEnd(n, '0');
    return fx === fy ? 0 : (fx < fy ? -1 : 1);
  }

  // ---- What the judge sees. ----
  function render() {
    $('entry').textContent = state.entry;
    $('score-key').disabled = !state.prompted || state.stopped;
    document.body.dataset.online = state.online ? 'yes' : 'no';
  }
  function setStatus(text) { $('status').textContent = text; }
  function setLink(kind, text) {
    const link = $('link');
    link.className = 'link ' + kind;
    link.textContent = text;
  }
  function showDelivery(kind, text) {
    const line = $('delivery');
    line.className = kind;
    line.textContent = text;
    line.hidden = text === '';
    document.body.dataset.delivery = kind;
  }
  function describe(s) {
    return s.score + ' 分（' + s.contestant + ' · ' + s.category + '）';
  }
  function showOutbox() {
    if (state.outbox.length === 0) return;
    const first = state.outbox[0];
    const more = state.outbox.length > 1 ? '，另有 ' + (state.outbox.length - 1) + ' 个' : '';
    if (state.online) showDelivery('sending', '正在发送：' + describe(first) + more);
    else showDelivery('unsent', '未发送：' + describe(first) + more + '，连接恢复后自动发送');
  }

  function notice(text, action, onAction) {
    $('notice-text').textContent = text;
    const button = $('notice-action');
    button.hidden = !action;
    button.textContent = action || '';
    button.onclick = () => { $('notice').hidden = true; if (onAction) onAction(); };
    $('notice-ok').hidden = !!action && state.stopped;
    $('notice').hidden = false;
  }
  $('notice-ok').addEventListener('click', () => { $('notice').hidden = true; });

  function ask(question, then) {
    $('question-text').textContent = question;
    $('question').hidden = false;
    $('question-yes').onclick = () => { $('question').hidden = true; then(); };
    $('question-no').onclick = () => { $('question').hidden = true; };
  }

  // ---- The keypad, with the terminal's rules. ----
  function press(k) {
    if (k === 'clear') {
      state.entry = '';
    } else if (k === 'score') {
      return submit();
    } else if (k === '.') {
      // A point needs a number before it and the server to read it; one is enough.
      if (state.online && state.entry.trim() !== '' && !state.entry.includes('.')) state.entry += '.';
    } else if (k === '0') {
      if (state.entry !== '' && state.entry.length < kMaxEntry) state.entry += '0';
    } else if (state.entry.length < kMaxEntry) {
      state.entry += k;
    }
    render();
  }
  for (const button of document.querySelectorAll('#keypad .key')) {
    button.addEventListener('click', () => press(button.dataset.key));
  }

  function submit() {
    if (!state.prompted) return;
    if (state.entry.trim() === '') return notice(texts.notEntered);
    const order = compareDecimals(state.entry, state.highest);
    if (!(order <= 0)) {
      state.entry = '';
      render();
      return notice(texts.overHighest);
    }
    // The score goes with what the question showed, even if a prompt arrives meanwhile.
    const score = {
      id: newId(), score: state.entry, category: state.category, contestant: state.contestant,
    };
    ask('您确认给 [' + score.contestant + '] 的 [' + score.category + '] 打 ' + score.score +
        ' 分吗？', () => {
      if (state.category === score.category && state.contestant === score.contestant) {
        state.prompted = false;
      }
      state.outbox.push(score);
      keep();
      setStatus(state.online ? '正在发送…' : '未发送');
      render();
      showOutbox();
      send();
    });
  }

  function newId() {
    const bytes = new Uint8Array(12);
    crypto.getRandomValues(bytes);
    return btoa(String.fromCharCode.apply(null, bytes)).replace(/\+/g, '-').replace(/\//g, '_');
  }

  // Unsent scores survive a reload of the page (not of another judge's link).
  const storeName = 'benchpad-outbox-' + key.slice(0, 8);
  function keep() {
    try { sessionStorage.setItem(storeName, JSON.stringify(state.outbox)); } catch (e) { /* private mode */ }
  }
  try {
    const kept = JSON.parse(sessionStorage.getItem(storeName) || '[]');
    if (Array.isArray(kept)) state.outbox = kept.filter((s) => s && typeof s.id === 'string');
  } catch (e) { /* nothing kept */ }

  // ---- Sending scores: one at a time, oldest first, each until it has an answer. ----
  async function send() {
    if (state.sending || !state.online || state.outbox.length === 0) return;
    state.sending = true;
    const score = state.outbox[0];
    let answer = null;
    let status = 0;
    try {
      const response = await fetch('/judge/api/score', {
        method: 'POST',
        headers: { 'Authorization': 'Bearer ' + key, 'Content-Type': 'application/json' },
        body: JSON.stringify({
          page: state.page, id: score.id, category: score.category,
          contestant: score.contestant, score: score.score,
        }),
        cache: 'no-store',
      });
      status = response.status;
      answer = await response.json();
    } catch (error) {
      answer = null; // the network: the score stays and goes again
    }
    state.sending = false;
    const outcome = answer && answer.outcome;
    if (outcome === 'saved') {
      state.outbox.shift();
      keep();
      setStatus(texts.scored);
      showDelivery('saved', '已保存：' + describe(score));
    } else if (outcome === 'refused' || outcome === 'failed') {
      state.outbox.shift();
      keep();
      showDelivery('failed', '未能送达：' + describe(score) + '。' + answer.message);
    } else if (outcome === 'wrong-key') {
      return stop(answer.message);
    } else if (outcome === 'offline') {
      return reconnect();
    } else {
      // Held by a busy disk, no answer in time, or no network: the same id again shortly.
      showOutbox();
      setTimeout(send, status === 202 ? 2000 : 1000);
      return;
    }
    render();
    if (state.outbox.length > 0) { showOutbox(); send(); }
  }

  // ---- The login stream. ----
  let controller = null;
  let silence = null;

  function offline(text) {
    state.online = false;
    state.page = '';
    setLink('offline', '未连接');
    if (text) setStatus(text);
    render();
    showOutbox();
  }

  function stop(text, action, onAction) {
    state.stopped = true;
    state.prompted = false;
    if (controller) controller.abort();
    offline('');
    setLink('offline', '已停用');
    setStatus(text);
    notice(text, action, onAction);
  }

  function reconnect(delayMs) {
    if (state.stopped) return;
    if (controller) controller.abort();
    offline(texts.reconnecting);
    setLink('connecting', texts.reconnecting);
    const wait = delayMs !== undefined ? delayMs : state.retryMs;
    state.retryMs = Math.min(state.retryMs * 2, kLongestRetryMs);
    setTimeout(open, wait);
  }

  function resume() {
    state.stopped = false;
    state.retryMs = 1000;
    open();
  }

  function apply(event) {
    switch (event.t) {
      case 'open':
        state.page = event.page;
        state.online = true;
        state.retryMs = 1000;
        setLink('online', '在线');
        setStatus('');
        render();
        showOutbox();
        send();
        break;
      case 'name':
        $('judge-name').textContent = '评委 ' + event.judge + '　' + event.name;
        setStatus(texts.welcome + event.name);
        break;
      case 'prompt':
        state.category = event.category;
        state.contestant = event.contestant;
        state.highest = event.highest;
        state.entry = '';
        state.prompted = true;
        $('contestant').textContent = event.contestant;
        $('category').textContent = event.category;
        $('highest').textContent = event.highest;
        setStatus(promptTexts[event.code] || promptTexts[0]);
        render();
        break;
      case 'end':
        ended(event.why);
        break;
      default:
        break; // a ping
    }
  }

  function ended(why) {
    if (why === 'replaced') {
      stop('此评委已在另一台设备上打开评分页面，本页面已停用', '在本设备上继续', resume);
    } else if (why === 'revoked') {
      stop('此链接已被收回，请向组织者索取新的评委卡');
    } else if (why === 'dropped') {
      stop('组织者断开了此页面的连接', '重新连接', resume);
    } else {
      reconnect(); // the server restarts or the network went: back by itself
    }
  }

  async function open() {
    if (state.stopped) return;
    if (!key) return stop(texts.noKey);
    setLink('connecting', state.page ? texts.reconnecting : texts.connecting);
    controller = new AbortController();
    const mine = controller;
    const watch = () => {
      clearTimeout(silence);
      silence = setTimeout(() => mine.abort(), kSilenceMs);
    };
    watch();
    let response;
    try {
      response = await fetch('/judge/api/open', {
        method: 'POST',
        headers: { 'Authorization': 'Bearer ' + key },
        cache: 'no-store',
        signal: mine.signal,
      });
    } catch (error) {
      clearTimeout(silence);
      if (mine === controller) reconnect();
      return;
    }
    if (!response.ok) {
      clearTimeout(silence);
      let answer = {};
      try { answer = await response.json(); } catch (e) { /* no body */ }
      const retry = Number(response.headers.get('Retry-After')) || 0;
      if (response.status === 401 || response.status === 403) return stop(answer.message || texts.noKey);
      if (response.status === 409) {
        offline(answer.message);
        setLink('offline', '终端在线');
        return setTimeout(open, Math.max(retry, 5) * 1000);
      }
      offline(answer.message || texts.reconnecting);
      setLink('connecting', texts.reconnecting);
      return setTimeout(open, Math.max(retry * 1000, state.retryMs));
    }
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let buffered = '';
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        watch();
        buffered += decoder.decode(value, { stream: true });
        let end;
        while ((end = buffered.indexOf('\n')) >= 0) {
          const line = buffered.slice(0, end);
          buffered = buffered.slice(end + 1);
          if (line === '') continue;
          let event;
          try { event = JSON.parse(line); } catch (e) { continue; }
          apply(event);
          if (event.t === 'end') { clearTimeout(silence); return; }
        }
      }
    } catch (error) {
      // Aborted or cut: below.
    }
    clearTimeout(silence);
    if (mine === controller && !state.stopped) reconnect();
  }

  // Another judge's link opened in this tab: start afresh as that judge.
  window.addEventListener('hashchange', () => location.reload());

  render();
  showOutbox();
  open();
})();
