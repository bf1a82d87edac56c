// The judge's page: the terminal's keypad and readings, in the browser. The key from the link's
// fragment (#k=...) goes only in request headers; the page is online while its login request
// streams, and a confirmed score stays on screen as not sent until the server says it is saved.
// A page that is stopped (replaced, revoked, dropped) keeps nothing of the contest in its
// document.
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
    title: '评委打分',
    waiting: '等待组织者出题…',
    // Why a key did nothing: a keypad that ignores a key silently reads as a broken one.
    stopped: '本页面已停用',
    notPrompted: '还没有请您打分',
    alreadyScored: '本项已打分，请等待下一项',
    hasPoint: '已有小数点',
    tooLong: '最多 ' + kMaxEntry + ' 位',
    oneZero: '开头只能有一个 0',
    nothingToClear: '没有可清除的数字',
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
    said: '',        // the status line as it stands, shown again after a key's reason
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
    // Looks off but still takes a tap, so that the tap can say why it does nothing.
    const off = !state.prompted || state.stopped;
    $('score-key').setAttribute('aria-disabled', off ? 'true' : 'false');
    document.body.dataset.online = state.online ? 'yes' : 'no';
  }
  function setStatus(text) {
    state.said = text;
    $('status').className = '';
    $('status').textContent = text;
  }
  // Why the key just pressed did nothing; the next key that works brings the status back.
  function explain(why) {
    $('status').className = 'why';
    $('status').textContent = why;
  }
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
    if (state.outbox.length === 0 || state.stopped) return;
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

  // ---- The keypad. ----
  // Digits and the point work alike, online or not: a score keyed while the page reconnects
  // waits in the outbox, and a point dropped then would turn 7.5 into 75. The entry is always
  // a score the server reads: at most one point, no zero before another digit ("0", "0.5",
  // never "05"), and short enough for any highest score.
  function press(k) {
    if (k === 'score') return submit();
    const why = keyed(k);
    if (why) explain(why);
    else if ($('status').className === 'why') setStatus(state.said);
    render();
  }
  // Applies the key to the entry; returns why it did nothing, or ''.
  function keyed(k) {
    if (k === 'clear') {
      if (state.entry === '') return texts.nothingToClear;
      state.entry = '';
      return '';
    }
    const why = notScoring();
    if (why) return why;
    if (k === '.') {
      if (state.entry.includes('.')) return texts.hasPoint;
      if (state.entry.length >= kMaxEntry) return texts.tooLong;
      state.entry = (state.entry === '' ? '0' : state.entry) + '.';
      return '';
    }
    // A digit after a lone 0 takes its place.
    if (state.entry === '0') {
      if (k === '0') return texts.oneZero;
      state.entry = k;
      return '';
    }
    if (state.entry.length >= kMaxEntry) return texts.tooLong;
    state.entry += k;
    return '';
  }
  function notScoring() {
    if (state.stopped) return texts.stopped;
    if (!state.prompted) return state.category === '' ? texts.notPrompted : texts.alreadyScored;
    return '';
  }
  for (const button of document.querySelectorAll('#keypad .key')) {
    button.addEventListener('click', () => press(button.dataset.key));
  }

  function submit() {
    const why = notScoring();
    if (why) {
      explain(why);
      return;
    }
    if (state.entry.trim() === '') return notice(texts.notEntered);
    // A point with nothing after it adds nothing: "7." is asked and saved as 7.
    const entered = state.entry.endsWith('.') ? state.entry.slice(0, -1) : state.entry;
    const order = compareDecimals(entered, state.highest);
    if (!(order <= 0)) {
      state.entry = '';
      render();
      return notice(texts.overHighest);
    }
    // The score goes with what the question showed, even if a prompt arrives meanwhile.
    const score = {
      id: newId(), score: entered, category: state.category, contestant: state.contestant,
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
    if (outcome === 'saved' || outcome === 'refused' || outcome === 'failed') {
      const at = state.outbox.indexOf(score);
      if (at >= 0) state.outbox.splice(at, 1);
      keep();
    }
    // Stopped meanwhile: the answer is kept track of, but nothing of it goes on screen.
    if (state.stopped) return;
    if (outcome === 'saved') {
      setStatus(texts.scored);
      showDelivery('saved', '已保存：' + describe(score));
    } else if (outcome === 'refused' || outcome === 'failed') {
      showDelivery('failed', '未能送达：' + describe(score) + '。' + answer.message);
    } else if (outcome === 'wrong-key') {
      return stop(answer.message, '', null, true);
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

  // keyRefused: the link itself is dead, so scores still waiting can never go; they are
  // dropped and counted in the notice. Otherwise they wait for the judge to resume.
  function stop(text, action, onAction, keyRefused) {
    state.stopped = true;
    state.prompted = false;
    if (controller) controller.abort();
    let lost = 0;
    if (keyRefused) {
      lost = state.outbox.length;
      state.outbox = [];
      keep();
    }
    offline('');
    forget();
    setLink('offline', '已停用');
    setStatus(text);
    notice(lost ? text + '。' + lost + ' 个分数未能送达，请告诉组织者' : text, action, onAction);
  }

  // Whoever picks up a stopped page finds no names, prompts or scores on it, not even in
  // hidden boxes or in handlers the boxes hold.
  function forget() {
    state.entry = '';
    state.category = '';
    state.contestant = '';
    state.highest = '';
    $('judge-name').textContent = texts.title;
    for (const id of ['contestant', 'category', 'highest']) $(id).textContent = '';
    $('waiting').textContent = texts.stopped;
    $('prompt').dataset.waiting = '';
    showDelivery('', '');
    delete document.body.dataset.delivery;
    $('question').hidden = true;
    $('question-text').textContent = '';
    $('question-yes').onclick = null;
    $('question-no').onclick = null;
    render();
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
    $('waiting').textContent = texts.waiting;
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
        prompted(event);
        break;
      case 'message':
        message(event);
        break;
      case 'end':
        ended(event.why);
        break;
      default:
        break; // a ping
    }
  }

  function prompted(event) {
    const text = promptTexts[event.code] || promptTexts[0];
    const same = event.category === state.category && event.contestant === state.contestant;
    const owed = state.outbox.some(
      (s) => s.category === event.category && s.contestant === event.contestant);
    // The server sends the standing prompt again to a page that logs back in: what was keyed
    // meanwhile stays, and a score confirmed meanwhile is on its way, not owed again.
    if (event.code === 0 && same && (state.prompted || owed)) {
      if (state.prompted) setStatus(text);
      return;
    }
    state.category = event.category;
    state.contestant = event.contestant;
    state.highest = event.highest;
    state.entry = '';
    $('contestant').textContent = event.contestant;
    $('category').textContent = event.category;
    $('highest').textContent = event.highest;
    delete $('prompt').dataset.waiting;
    if (event.code === 0 && owed) {
      // A reloaded page: the prompt shows, and the score kept for it goes on being sent.
      state.prompted = false;
      render();
      return;
    }
    state.prompted = true;
    setStatus(text);
    // The last prompt's outcome belongs to it; only scores still on their way stay shown.
    showDelivery('', '');
    showOutbox();
    render();
  }

  // The contest has ended: no prompt stands and nothing can be scored. Going on again, the
  // server sends the prompt that stands.
  function message(event) {
    if (event.ended) {
      state.prompted = false;
      state.entry = '';
      state.category = '';
      state.contestant = '';
      for (const id of ['contestant', 'category', 'highest']) $(id).textContent = '';
      $('prompt').dataset.waiting = '';
      $('waiting').textContent = event.text;
      setStatus('');
      document.body.dataset.ended = '';
    } else {
      delete document.body.dataset.ended;
      $('waiting').textContent = texts.waiting;
      setStatus('');
    }
    render();
  }

  function ended(why) {
    if (why === 'replaced') {
      stop('此评委已在另一台设备上打开评分页面，本页面已停用', '在本设备上继续', resume);
    } else if (why === 'revoked') {
      stop('此链接已被收回，请向组织者索取新的评委卡', '', null, true);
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
      if (response.status === 401 || response.status === 403) {
        return stop(answer.message || texts.noKey, '', null, response.status === 401);
      }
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
