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

  // Calls render with every new state; the first event is the board as it stands.
  function follow(render) {
    const source = new EventSource('/events');
    source.addEventListener('state', function (event) {
      let state;
      try {
        state = JSON.parse(event.data);
      } catch (error) {
        return;
      }
      render(state);
      document.body.dataset.version = String(state.version);
      showStatus('');
    });
    source.addEventListener('full', function () {
      source.close();
      showStatus('看板连接数已满，请稍后刷新页面');
    });
    source.addEventListener('error', function () {
      if (source.readyState !== EventSource.CLOSED) showStatus('连接中断，正在重新连接…');
    });
  }

  return { el: el, clear: clear, follow: follow };
})();
