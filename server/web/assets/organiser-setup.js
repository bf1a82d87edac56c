// The organiser's set-up view: title, judges, categories and contestants edited as one form and
// sent whole, each entry with the name it had so a renamed one keeps its scores. The server
// checks every field; its reasons are shown beside the fields they are about. Contestants can be
// read from a CSV file or cells pasted from a spreadsheet: the server reads them (encoding,
// columns, names) and the page shows what it would take before anything is added.
'use strict';

window.setupView = (function () {
  const { el, clear } = window.boardCommon;
  const $ = (id) => document.getElementById(id);

  const kMaxUpload = 1024 * 1024;
  const kFirstJudge = 1;
  const kLastJudge = 20;
  const rules = [
    ['mean', '平均分'],
    ['trimmed', '去掉最高最低分后平均'],
    ['sum', '总分'],
  ];
  const parts = {
    number: '编号', name: '名称', from: '限定地址', highest: '满分', rule: '计分方式',
    trim: '去掉个数', decimals: '小数位', weight: '权重', count: '人数',
  };
  const wholeFields = { title: '比赛名称', wifi: 'Wi-Fi', date: '日期', place: '地点' };

  // What the organiser's page lends: its key in headers, its refusal, its answer line.
  let page = null;
  let draft = null;      // the form's copy of the set-up
  let dirty = false;     // the form differs from what was loaded
  let loading = false;
  let saving = false;
  let problems = [];     // the server's reasons for the last draft, each with its field
  let importing = null;  // { source, body, type, name, preview }
  let previewing = 0;    // the newest preview asked for; older answers are dropped

  // ---- Talking to the server. ----

  async function request(method, path, body, type) {
    const init = { method: method, headers: page.headers(type ? { 'Content-Type': type } : {}), cache: 'no-store' };
    if (body !== undefined) init.body = body;
    let response;
    try {
      response = await fetch(path, init);
    } catch (error) {
      return { failed: '无法连接服务器，没有保存：请等连接恢复后再试' };
    }
    if (response.status === 401) {
      page.refuse(await page.errorText(response));
      return { refused: true };
    }
    let answer = null;
    try {
      answer = await response.json();
    } catch (error) {
      answer = null;
    }
    if (response.status === 429) {
      const seconds = Math.max(1, Number(response.headers.get('Retry-After')) || 1);
      return { failed: '请求过于频繁：请 ' + seconds + ' 秒后再试' };
    }
    if (response.status === 503) return { failed: (answer && answer.error) || '服务器正在启动或停止：请稍后再试' };
    if (!response.ok && !(answer && Array.isArray(answer.problems))) {
      return { failed: (answer && answer.error) || '服务器未能处理（' + response.status + '）' };
    }
    if (!answer || typeof answer !== 'object') return { failed: '服务器的答复无法读取，请重试' };
    return { answer: answer };
  }

  async function load() {
    if (loading || !page || !page.online()) return;
    loading = true;
    $('setup-loading').hidden = false;
    const got = await request('GET', '/organiser/api/setup');
    loading = false;
    $('setup-loading').hidden = true;
    if (got.refused || page.refused()) return;
    if (got.failed) return say('refused', got.failed);
    draft = fromServer(got.answer);
    $('setup-intro').hidden = draft.categories.length > 0 || draft.contestants.length > 0;
    dirty = false;
    problems = [];
    render();
  }

  function fromServer(setup) {
    return {
      title: setup.title || '',
      wifi: setup.wifi || '',
      date: setup.date || '',
      place: setup.place || '',
      awards: setup.awards || [],
      judges: (setup.judges || []).map(function (j) {
        return { number: j.number, name: j.name, from: (j.from || []).join(' ') };
      }),
      categories: (setup.categories || []).map(function (k) {
        return {
          name: k.name, was: k.was, highest: k.highest, rule: k.rule, trim: k.trim || 1,
          decimals: k.decimals === null || k.decimals === undefined ? '' : String(k.decimals),
          weight: k.weight || '1',
        };
      }),
      contestants: (setup.contestants || []).map(function (c) {
        return { name: c.name, was: c.was };
      }),
    };
  }

  // The whole draft as the server reads it: numbers where it wants numbers, the rest as typed.
  function toServer() {
    return {
      title: draft.title,
      wifi: draft.wifi,
      date: draft.date,
      place: draft.place,
      awards: draft.awards,
      judges: draft.judges.map(function (j) {
        const number = String(j.number).trim();
        return {
          number: /^\d{1,3}$/.test(number) ? Number(number) : null,
          name: j.name,
          from: j.from.split(/[\s,，、;；]+/).filter(function (a) { return a !== ''; }),
        };
      }),
      categories: draft.categories.map(function (k) {
        const entry = {
          name: k.name, was: k.was === undefined ? null : k.was, highest: k.highest.trim(),
          rule: k.rule, weight: k.weight.trim() === '' ? '1' : k.weight.trim(),
          decimals: k.decimals === '' ? null : Number(k.decimals),
        };
        if (k.rule === 'trimmed') entry.trim = Number(k.trim);
        return entry;
      }),
      contestants: draft.contestants.map(function (c) {
        return { name: c.name, was: c.was === undefined ? null : c.was };
      }),
    };
  }

  async function save() {
    if (!draft || saving) return;
    if (!page.online()) return say('refused', '未连接到服务器，设置没有保存：请等连接恢复后再试');
    saving = true;
    $('setup-save').disabled = true;
    say('idle', '正在保存…');
    const got = await request('POST', '/organiser/api/setup', JSON.stringify(toServer()), 'application/json');
    saving = false;
    $('setup-save').disabled = false;
    if (got.refused || page.refused()) return;
    if (got.failed) {
      page.answer('refused', got.failed);
      return say('refused', got.failed);
    }
    const answer = got.answer;
    problems = Array.isArray(answer.problems) ? answer.problems : [];
    if (answer.done) {
      const text = answer.message || '设置已保存';
      page.answer(answer.pending ? 'pending' : 'ok', text);
      dirty = false;
      problems = [];
      await load();
      // The form as the server now has it, and what saving it did.
      if (!dirty) say(answer.pending ? 'pending' : 'ok', text);
      return;
    }
    const text = answer.message || answer.error ||
      ('设置没有保存：有 ' + problems.length + ' 处需要修改');
    page.answer('refused', text);
    showProblems();
    say('refused', text);
    const first = document.querySelector('#setup .invalid');
    if (first) first.focus();
  }

  // ---- The form. ----

  function say(kind, text) {
    const said = $('setup-said');
    said.className = 'said ' + kind;
    said.textContent = text;
  }

  function changed() {
    if (!dirty) {
      dirty = true;
      say('idle', '有未保存的修改');
    }
  }

  function input(value, field, key, onInput, attributes) {
    const node = el('input');
    node.type = 'text';
    node.value = value;
    node.dataset.field = field;
    node.dataset.key = key;
    node.autocomplete = 'off';
    for (const name in attributes || {}) node.setAttribute(name, attributes[name]);
    node.addEventListener('input', function () {
      onInput(node.value);
      changed();
    });
    return node;
  }

  function button(text, className, key, title, onClick) {
    const node = el('button', className, text);
    node.type = 'button';
    node.dataset.key = key;
    if (title) {
      node.title = title;
      node.setAttribute('aria-label', title);
    }
    node.addEventListener('click', onClick);
    return node;
  }

  // A cell with its caption, shown above the field where the table has no head (a phone).
  function cell(caption, content, className) {
    const td = el('td', className);
    if (caption) td.appendChild(el('span', 'cap', caption));
    td.appendChild(content);
    return td;
  }

  // Moves an entry of a list up or down by one, or takes it out; the form is drawn again.
  function moved(list, at, by) {
    const to = at + by;
    if (to < 0 || to >= list.length) return;
    const [entry] = list.splice(at, 1);
    list.splice(to, 0, entry);
    structural();
  }

  function removed(list, at) {
    list.splice(at, 1);
    structural();
  }

  // Positions changed: the server's reasons name positions, so they no longer point right.
  function structural() {
    problems = [];
    changed();
    render();
  }

  function orderTools(list, at, what, keyName) {
    const box = el('span', 'order-tools');
    const up = button('↑', 'small', keyName + '-up-' + at, what + '上移', function () { moved(list, at, -1); });
    up.disabled = at === 0;
    const down = button('↓', 'small', keyName + '-down-' + at, what + '下移', function () { moved(list, at, 1); });
    down.disabled = at === list.length - 1;
    box.appendChild(up);
    box.appendChild(down);
    return box;
  }

  // "原名：…" beside an entry renamed since the set-up was loaded, kept true while typing.
  function formerName(box, entry) {
    let note = box.querySelector('.was');
    const renamed = entry.was && entry.was !== entry.name;
    if (!renamed) {
      if (note) note.remove();
      return;
    }
    if (!note) {
      note = el('span', 'was');
      box.appendChild(note);
    }
    note.textContent = '原名：' + entry.was;
  }

  function renderJudges() {
    const body = $('setup-judges');
    clear(body);
    draft.judges.forEach(function (judge, j) {
      const row = el('tr');
      row.dataset.row = String(j);
      row.appendChild(cell('编号', input(String(judge.number === null ? '' : judge.number), 'judges.' + j + '.number',
        'setup-judge-number-' + j, function (v) { judge.number = v; },
        { inputmode: 'numeric', 'aria-label': '评委编号', maxlength: '3' }), 'number'));
      row.appendChild(cell('姓名', input(judge.name, 'judges.' + j + '.name', 'setup-judge-name-' + j,
        function (v) { judge.name = v; }, { 'aria-label': '评委姓名', placeholder: '评委姓名' })));
      row.appendChild(cell('限定地址（可选）', input(judge.from, 'judges.' + j + '.from', 'setup-judge-from-' + j,
        function (v) { judge.from = v; }, { 'aria-label': '限定地址', placeholder: '不限' })));
      const tools = el('span', 'row-tools');
      tools.appendChild(button('删除', 'small', 'setup-judge-remove-' + j, '删除评委 ' + judge.number,
        function () { removed(draft.judges, j); }));
      row.appendChild(cell(null, tools, 'tools'));
      body.appendChild(row);
    });
    $('setup-judges-count').textContent = draft.judges.length + ' 位';
    $('setup-add-judge').disabled = draft.judges.length >= kLastJudge;
  }

  function ruleControls(category, k) {
    const box = el('span', 'rule-box');
    const select = el('select');
    select.dataset.field = 'categories.' + k + '.rule';
    select.dataset.key = 'setup-category-rule-' + k;
    select.setAttribute('aria-label', '计分方式');
    for (const [value, label] of rules) {
      const option = el('option', null, label);
      option.value = value;
      select.appendChild(option);
    }
    select.value = category.rule;
    select.addEventListener('change', function () {
      const was = category.rule;
      category.rule = select.value;
      // A sum's places follow its highest score unless given; an average's are 2.
      if (select.value === 'sum' && was !== 'sum' && category.decimals === '2') category.decimals = '';
      if (select.value !== 'sum' && category.decimals === '') category.decimals = '2';
      changed();
      render();
    });
    box.appendChild(select);
    if (category.rule === 'trimmed') {
      const trim = el('label', 'trim');
      trim.appendChild(document.createTextNode('各去掉'));
      const count = el('select');
      count.dataset.field = 'categories.' + k + '.trim';
      count.dataset.key = 'setup-category-trim-' + k;
      count.setAttribute('aria-label', '去掉的最高分和最低分个数');
      for (let n = 1; n <= 9; ++n) {
        const option = el('option', null, String(n));
        option.value = String(n);
        count.appendChild(option);
      }
      count.value = String(category.trim);
      count.addEventListener('change', function () { category.trim = Number(count.value); changed(); });
      trim.appendChild(count);
      trim.appendChild(document.createTextNode('个'));
      box.appendChild(trim);
    }
    return box;
  }

  function decimalsControl(category, k) {
    const select = el('select');
    select.dataset.field = 'categories.' + k + '.decimals';
    select.dataset.key = 'setup-category-decimals-' + k;
    select.setAttribute('aria-label', '结果保留的小数位数');
    if (category.rule === 'sum') {
      const auto = el('option', null, '自动');
      auto.value = '';
      auto.title = '与满分和评委打出的分数一致：满分 10 时显示整数';
      select.appendChild(auto);
    }
    for (let n = 0; n <= 6; ++n) {
      const option = el('option', null, String(n));
      option.value = String(n);
      select.appendChild(option);
    }
    select.value = category.decimals;
    select.addEventListener('change', function () { category.decimals = select.value; changed(); });
    return select;
  }

  function renderCategories() {
    const body = $('setup-categories');
    clear(body);
    draft.categories.forEach(function (category, k) {
      const row = el('tr');
      row.dataset.row = String(k);
      row.appendChild(cell(null, orderTools(draft.categories, k, '项目', 'setup-category'), 'order'));
      const name = el('span', 'named');
      name.appendChild(input(category.name, 'categories.' + k + '.name', 'setup-category-name-' + k,
        function (v) { category.name = v; formerName(name, category); },
        { 'aria-label': '项目名称', placeholder: '如：演唱' }));
      formerName(name, category);
      row.appendChild(cell('名称', name));
      row.appendChild(cell('满分', input(category.highest, 'categories.' + k + '.highest', 'setup-category-highest-' + k,
        function (v) { category.highest = v; }, { inputmode: 'decimal', 'aria-label': '满分', placeholder: '10' }), 'highest'));
      row.appendChild(cell('计分方式', ruleControls(category, k)));
      row.appendChild(cell('小数位', decimalsControl(category, k), 'decimals'));
      row.appendChild(cell('权重', input(category.weight, 'categories.' + k + '.weight', 'setup-category-weight-' + k,
        function (v) { category.weight = v; }, { inputmode: 'decimal', 'aria-label': '权重' }), 'weight'));
      const tools = el('span', 'row-tools');
      tools.appendChild(button('删除', 'small', 'setup-category-remove-' + k, '删除项目 ' + category.name,
        function () { removed(draft.categories, k); }));
      row.appendChild(cell(null, tools, 'tools'));
      body.appendChild(row);
    });
    $('setup-categories-count').textContent = draft.categories.length + ' 项';
  }

  function renderContestants() {
    const body = $('setup-contestants');
    clear(body);
    draft.contestants.forEach(function (contestant, c) {
      const row = el('tr');
      row.dataset.row = String(c);
      const order = el('span', 'order-cell');
      order.appendChild(el('span', 'position', String(c + 1)));
      order.appendChild(orderTools(draft.contestants, c, '参赛者', 'setup-contestant'));
      row.appendChild(cell(null, order, 'order'));
      const name = el('span', 'named');
      name.appendChild(input(contestant.name, 'contestants.' + c + '.name', 'setup-contestant-name-' + c,
        function (v) { contestant.name = v; formerName(name, contestant); },
        { 'aria-label': '参赛者名称', placeholder: '参赛者或小组名称' }));
      formerName(name, contestant);
      if (contestant.was === undefined || contestant.was === null) name.appendChild(el('span', 'new', '新增'));
      row.appendChild(cell(null, name));
      const tools = el('span', 'row-tools');
      tools.appendChild(button('删除', 'small', 'setup-contestant-remove-' + c, '删除参赛者 ' + contestant.name,
        function () { removed(draft.contestants, c); }));
      row.appendChild(cell(null, tools, 'tools'));
      body.appendChild(row);
    });
    $('setup-contestants-count').textContent = draft.contestants.length + ' 位';
  }

  // An empty list says what to do instead of showing a table's head over nothing.
  function emptyList(name, count) {
    $('setup-' + name + '-table').classList.toggle('empty', count === 0);
    $('setup-' + name + '-empty').hidden = count > 0;
  }

  function render() {
    if (!draft) return;
    emptyList('judges', draft.judges.length);
    emptyList('categories', draft.categories.length);
    emptyList('contestants', draft.contestants.length);
    for (const name of ['title', 'wifi', 'date', 'place']) {
      const node = $('setup-' + name);
      if (node.value !== draft[name]) node.value = draft[name];
    }
    renderJudges();
    renderCategories();
    renderContestants();
    showProblems();
    if (!dirty && !saving) say('idle', '');
  }

  // Where a field is, in the organiser's words: "第 2 位评委的编号".
  function fieldName(field) {
    if (wholeFields[field]) return wholeFields[field];
    const [list, at, part] = field.split('.');
    const n = Number(at) + 1;
    const entry = list === 'judges' ? '第 ' + n + ' 位评委'
      : list === 'categories' ? '第 ' + n + ' 个评分项目'
        : list === 'contestants' ? '第 ' + n + ' 位参赛者'
          : list === 'awards' ? '第 ' + n + ' 个奖项' : '';
    if (!entry) return field === '' ? '' : ({ judges: '评委', categories: '评分项目', contestants: '参赛者' }[list] || '');
    if (at === undefined) return entry;
    return part && parts[part] ? entry + '的' + parts[part] : entry;
  }

  function showProblems() {
    for (const node of document.querySelectorAll('#setup .problem')) node.remove();
    for (const node of document.querySelectorAll('#setup .invalid')) {
      node.classList.remove('invalid');
      node.removeAttribute('aria-invalid');
    }
    const box = $('setup-problems');
    const list = $('setup-problems-list');
    clear(list);
    if (problems.length === 0) {
      box.hidden = true;
      return;
    }
    for (const problem of problems) {
      const field = typeof problem.field === 'string' ? problem.field : '';
      const reason = typeof problem.reason === 'string' ? problem.reason : '';
      const target = field ? document.querySelector('#setup [data-field="' + CSS.escape(field) + '"]') : null;
      const where = fieldName(field);
      const item = el('li');
      // The server's reasons mostly name their entry already ("第 4 位参赛者：……").
      if (where && !reason.startsWith('第 ')) item.appendChild(el('span', 'where', where + '：'));
      item.appendChild(el('span', 'reason', reason));
      if (target) {
        target.classList.add('invalid');
        target.setAttribute('aria-invalid', 'true');
        // Beside its field the reason need not say again which entry it is about.
        const said = el('span', 'problem', reason.replace(/^第 \d+ [^：]{1,6}：/, ''));
        said.dataset.problemFor = field;
        // Beside the field: in its cell, or under its label.
        (target.closest('td') || target.closest('label') || target.parentNode).appendChild(said);
        item.classList.add('linked');
        item.addEventListener('click', function () { target.focus(); });
      }
      list.appendChild(item);
    }
    $('setup-problems-title').textContent = '设置没有保存，有 ' + problems.length + ' 处需要修改：';
    box.hidden = false;
  }

  // ---- Contestants from a spreadsheet. ----

  function openImport() {
    $('setup-import').hidden = false;
    $('setup-import-said').textContent = '';
    $('setup-file').focus();
  }

  function closeImport() {
    importing = null;
    ++previewing;
    $('setup-import').hidden = true;
    $('setup-preview').hidden = true;
    $('setup-file').value = '';
    $('setup-file-name').textContent = '未选择文件';
    $('setup-paste').value = '';
    clear($('setup-preview-body'));
    clear($('setup-column'));
    clear($('setup-column-notes'));
    $('setup-import-confirm').disabled = true;
    $('setup-import-confirm').textContent = '添加参赛者';
  }

  function sizeText(bytes) {
    return bytes < 1024 * 1024 ? Math.ceil(bytes / 1024) + ' KB' : (bytes / 1024 / 1024).toFixed(1) + ' MB';
  }

  function chooseFile() {
    const file = $('setup-file').files[0];
    if (!file) return;
    if (file.size > kMaxUpload) {
      $('setup-import-said').textContent = '文件太大（' + sizeText(file.size) + '）：最多 1 MB，请只保留需要的列后另存为 CSV';
      $('setup-file').value = '';
      return;
    }
    if (file.size === 0) {
      $('setup-import-said').textContent = '文件是空的：请选择保存了参赛者名单的 CSV 文件';
      return;
    }
    importing = { source: 'file', body: file, type: 'text/csv', name: file.name, preview: null };
    $('setup-file-name').textContent = file.name + '（' + sizeText(file.size) + '）';
    $('setup-paste').value = '';
    preview('', '');
  }

  function choosePasted() {
    const text = $('setup-paste').value;
    if (text.trim() === '') {
      $('setup-import-said').textContent = '没有粘贴内容：请先在表格软件中复制包含名称的列';
      return;
    }
    if (new Blob([text]).size > kMaxUpload) {
      $('setup-import-said').textContent = '粘贴的内容太多：最多 1 MB';
      return;
    }
    importing = { source: 'pasted', body: text, type: 'text/plain; charset=utf-8', name: '', preview: null };
    $('setup-file').value = '';
    $('setup-file-name').textContent = '未选择文件';
    preview('', '');
  }

  async function preview(column, titles) {
    if (!importing) return;
    const asked = ++previewing;
    const current = importing;
    $('setup-import-said').textContent = '正在读取…';
    const query = 'source=' + current.source + (column ? '&column=' + encodeURIComponent(column) : '') +
      (titles ? '&titles=' + titles : '');
    const got = await request('POST', '/organiser/api/contestants?' + query, current.body, current.type);
    if (asked !== previewing || got.refused) return;
    if (got.failed) {
      $('setup-import-said').textContent = got.failed;
      return;
    }
    current.preview = got.answer;
    showPreview(got.answer);
  }

  function columnLabel(column) {
    let text = '第 ' + column.position + ' 列';
    if (column.title) text += '：' + column.title;
    const samples = (column.samples || []).filter(function (s) { return s !== ''; });
    if (samples.length > 0) text += '（如 ' + samples.join('、') + '）';
    if (column.numbers_only) text += ' — 只有数字';
    return text;
  }

  function showPreview(shown) {
    $('setup-preview').hidden = false;
    const columns = Array.isArray(shown.columns) ? shown.columns : [];
    const names = Array.isArray(shown.names) ? shown.names : [];
    const info = [];
    if (importing.name) info.push(importing.name);
    info.push((shown.encoding || '') + ' 编码');
    info.push(shown.rows + ' 行' + (shown.has_titles ? '（不含标题行）' : ''));
    info.push(columns.length + ' 列');
    $('setup-preview-info').textContent = info.join(' · ');

    const select = $('setup-column');
    clear(select);
    if (shown.chosen === null || shown.chosen === undefined) {
      const none = el('option', null, '请选择名称所在的列');
      none.value = '';
      select.appendChild(none);
    }
    for (const column of columns) {
      const option = el('option', null, columnLabel(column));
      option.value = String(column.position);
      if (column.numbers_only) option.className = 'numbers';
      select.appendChild(option);
    }
    select.value = shown.chosen === null || shown.chosen === undefined ? '' : String(columns[shown.chosen].position);
    $('setup-titles').checked = !!shown.has_titles;

    $('setup-preview-why').textContent = shown.why || '';
    $('setup-preview-why').className = shown.chosen === null || shown.chosen === undefined ? 'none' : '';
    document.querySelector('.setup-preview-box').hidden = names.length === 0;
    const notes = $('setup-column-notes');
    clear(notes);
    for (const column of columns) {
      if (!column.note) continue;
      notes.appendChild(el('li', 'flag', '第 ' + column.position + ' 列' +
        (column.title ? '（' + column.title + '）' : '') + '：' + column.note));
    }

    const body = $('setup-preview-body');
    clear(body);
    for (const name of names) {
      const row = el('tr', name.accepted ? 'accepted' : 'refused');
      row.appendChild(el('td', 'number', name.line));
      row.appendChild(el('td', 'who', name.name === '' ? '（空）' : name.name));
      row.appendChild(el('td', 'verdict', name.accepted ? '可以导入' : name.reason));
      body.appendChild(row);
    }
    const accepted = names.filter(function (n) { return n.accepted; }).length;
    const confirm = $('setup-import-confirm');
    confirm.disabled = accepted === 0;
    confirm.textContent = accepted > 0 ? '添加 ' + accepted + ' 位参赛者' : '添加参赛者';
    const refused = names.length - accepted;
    let said = names.length === 0 ? '' : '可以导入 ' + accepted + ' 位' + (refused > 0 ? '，' + refused + ' 位不能导入（原因见表格）' : '');
    if (shown.unnamed_rows > 0) said += (said ? '；' : '') + shown.unnamed_rows + ' 行没有名称，已跳过';
    $('setup-import-said').textContent = said;
  }

  function confirmImport() {
    if (!importing || !importing.preview || !draft) return;
    const names = (importing.preview.names || []).filter(function (n) { return n.accepted; });
    for (const name of names) draft.contestants.push({ name: name.name, was: null });
    closeImport();
    structural();
    say('idle', '已添加 ' + names.length + ' 位参赛者，请点“保存设置”');
    const rows = document.querySelectorAll('#setup-contestants tr');
    if (rows.length > 0) rows[rows.length - 1].scrollIntoView({ block: 'nearest' });
  }

  // ---- Wiring. ----

  for (const name of ['title', 'wifi', 'date', 'place']) {
    $('setup-' + name).addEventListener('input', function () {
      if (!draft) return;
      draft[name] = $('setup-' + name).value;
      changed();
    });
  }
  $('setup-add-judge').addEventListener('click', function () {
    if (!draft) return;
    const taken = draft.judges.map(function (j) { return Number(j.number); });
    let number = kFirstJudge;
    while (taken.includes(number) && number < kLastJudge) ++number;
    draft.judges.push({ number: String(number), name: '', from: '' });
    structural();
    const inputs = document.querySelectorAll('#setup-judges input[data-field$=".name"]');
    if (inputs.length > 0) inputs[inputs.length - 1].focus();
  });
  $('setup-add-category').addEventListener('click', function () {
    if (!draft) return;
    draft.categories.push({ name: '', was: null, highest: '10', rule: 'mean', trim: 1, decimals: '2', weight: '1' });
    structural();
    const inputs = document.querySelectorAll('#setup-categories input[data-field$=".name"]');
    if (inputs.length > 0) inputs[inputs.length - 1].focus();
  });
  $('setup-add-contestant').addEventListener('click', function () {
    if (!draft) return;
    draft.contestants.push({ name: '', was: null });
    structural();
    const inputs = document.querySelectorAll('#setup-contestants input');
    if (inputs.length > 0) inputs[inputs.length - 1].focus();
  });
  $('setup-open-import').addEventListener('click', openImport);
  $('setup-import-cancel').addEventListener('click', closeImport);
  $('setup-file').addEventListener('change', chooseFile);
  $('setup-paste-read').addEventListener('click', choosePasted);
  $('setup-column').addEventListener('change', function () {
    if ($('setup-column').value === '') return;
    preview($('setup-column').value, $('setup-titles').checked ? 'yes' : 'no');
  });
  $('setup-titles').addEventListener('change', function () {
    preview($('setup-column').value, $('setup-titles').checked ? 'yes' : 'no');
  });
  $('setup-import-confirm').addEventListener('click', confirmImport);
  $('setup-save').addEventListener('click', save);
  // Closing or reloading the page would lose what was typed: the browser asks first.
  window.addEventListener('beforeunload', function (event) {
    if (dirty) event.preventDefault();
  });
  $('setup-revert').addEventListener('click', function () {
    dirty = false;
    load();
  });

  return {
    // page: { headers(extra), refuse(message), errorText(response), answer(kind, text), online(), refused() }
    attach: function (lent) { page = lent; },
    // The tab is shown: the set-up in force, unless the organiser is in the middle of changing it.
    shown: function () {
      if (!dirty) load();
    },
    // The contest changed elsewhere (another page, the console): an untouched form follows it;
    // a form being changed is not overwritten, but the organiser is told.
    contestChanged: function (visible) {
      if (saving) return;
      if (!dirty) {
        if (visible) load();
        return;
      }
      say('pending', '比赛设置刚在别处被修改：请点“放弃修改”查看最新的设置后再改');
    },
    // Nothing loaded yet (the page was offline when the view opened): it is tried again.
    loaded: function () { return draft !== null; },
    dirty: function () { return dirty; },
    // The key was refused: nothing of the contest stays in the document.
    forget: function () {
      draft = null;
      dirty = false;
      problems = [];
      closeImport();
      for (const name of ['title', 'wifi', 'date', 'place']) $('setup-' + name).value = '';
      $('setup-intro').hidden = true;
      for (const id of ['setup-judges', 'setup-categories', 'setup-contestants', 'setup-problems-list']) clear($(id));
      $('setup-problems').hidden = true;
      say('idle', '');
    },
  };
})();
