'use strict';
// Asks the service what is on air once a second and sends live texts. Every request is a POST,
// so that it carries the page's Origin, which the service checks; the token, when one is
// required, travels in Authorization and stays in this tab's sessionStorage.
(() => {
  const byId = (id) => document.getElementById(id);
  const kPollMs = 1000;
  const kTokenKey = 'k58-token';
  const tokenRequired = document.body.dataset.token === 'required';
  let token = sessionStorage.getItem(kTokenKey) || '';
  let pollTimer = 0;
  let frames = [];
  let frameMs = 2000;
  let frameIndex = 0;
  let frameTimer = 0;
  let awaitingUpload = false;
  let sendingFile = false;
  let fileBytes = 0;  // of the upload under way, from its first step
  // What the service takes as a request body, at most.
  const kMaxFileBytes = 8 * 1024;

  class TokenRefused extends Error {}

  const setText = (id, text, state) => {
    const element = byId(id);
    if (element.textContent !== text) element.textContent = text;
    element.classList.toggle('good', state === true);
    element.classList.toggle('bad', state === false);
  };

  // The reason after the "- " of a refusal's answer.
  const reasonOf = (text) => text.split('\r\n')[0].replace(/^- /, '');
  // A reason as a sentence of its own.
  const sentence = (text) => (/[.!?]$/.test(text) ? text : text + '.');

  const askToken = (message) => {
    clearTimeout(pollTimer);
    byId('token-section').hidden = false;
    setText('token-message', message, message ? false : undefined);
    setText('connection', 'Waiting for the token.', undefined);
    byId('token').focus();
  };

  const request = async (path, body, type) => {
    const headers = {};
    if (type) headers['Content-Type'] = type;
    if (token) headers.Authorization = 'Bearer ' + token;
    const response = await fetch(path, {
      method: 'POST', headers, body, cache: 'no-store', credentials: 'omit',
      referrerPolicy: 'no-referrer',
    });
    const text = await response.text();
    if (response.status === 401) {
      sessionStorage.removeItem(kTokenKey);
      token = '';
      askToken('The token was refused: the service did not take it (' + reasonOf(text) +
               '). Nothing was changed. Enter the token given to --http-token.');
      throw new TokenRefused();
    }
    return {status: response.status, text};
  };

  const showFrame = () => {
    clearTimeout(frameTimer);
    const text = frames.length ? frames[frameIndex % frames.length] : '';
    setText('ps-now', text || '\u00a0');
    frameIndex = (frameIndex + 1) % Math.max(frames.length, 1);
    if (frames.length > 1) frameTimer = setTimeout(showFrame, frameMs);
  };

  const sourceText = (source) => {
    const at = new Date(source.at);
    const when = isNaN(at) ? source.at : at.toLocaleString();
    const from = source.from ? ' (' + source.from + ')' : '';
    return source.input + from + ', ' + when + ' (' + source.age_s + ' s ago)';
  };

  const uploadsText = (state) => {
    if (state.uploading) return 'an upload under way';
    if (state.pending) return state.present ? 'changes waiting to go out' :
                                              'changes waiting for the encoder';
    return 'the encoder holds the settings in force';
  };

  // "programming 262", "progress 128": the steps of the file's upload, in words.
  const progressText = (step) => {
    const [name, value] = step.split(' ');
    if (name === 'programming') {
      fileBytes = Number(value);
      return 'Programming ' + value + ' bytes…';
    }
    return 'Programming: ' + value + (fileBytes ? ' of ' + fileBytes : '') + ' bytes sent…';
  };

  const show = (state) => {
    setText('presence', state.presence, state.present);
    const passed = /PASSED/.test(state.last_result);
    const failed = /FAILED/.test(state.last_result);
    setText('last-result', state.last_result, passed ? true : failed ? false : undefined);
    setText('pending', uploadsText(state));
    setText('rt-source', sourceText(state.rt_source));
    const air = state.on_air;
    if (air.error) {
      setText('rt', air.error, false);
    } else {
      setText('pi', air.pi + (air.call_letters ? ' ' + air.call_letters : ''));
      setText('pty', air.pty + ' ' + air.pty_name);
      for (const name of ['tp', 'ta', 'ms', 'di', 'af']) setText(name, air[name]);
      // The 64 characters radios get, without the spaces that pad them out.
      setText('rt', '[' + air.rt.trimEnd() + '] (A/B ' + air.rt_ab + ')');
      setText('rt-now', air.rt.trimEnd() || '\u00a0');
      const list = byId('ps-frames');
      const shown = air.ps_frames.map((f) => '[' + f + ']').join('\n');
      if (list.dataset.shown !== shown || list.dataset.static !== String(air.ps_static)) {
        list.dataset.shown = shown;
        list.dataset.static = String(air.ps_static);
        list.replaceChildren(...air.ps_frames.map((f) => {
          const item = document.createElement('li');
          item.textContent = '[' + f + ']';
          return item;
        }));
        if (!air.ps_frames.length) list.textContent = 'none';
        if (air.ps_static) list.append(' (a static PS)');
        frames = air.ps_frames;
        frameIndex = 0;
        showFrame();
      }
      frameMs = air.frame_ms;
      const notes = byId('differences');
      const differences = air.differences.map((d) => 'shows otherwise: ' + d).join('\n');
      if (notes.dataset.shown !== differences) {
        notes.dataset.shown = differences;
        notes.replaceChildren(...air.differences.map((d) => {
          const item = document.createElement('li');
          item.textContent = 'shows otherwise: ' + d;
          return item;
        }));
      }
    }
    if (sendingFile && state.send_progress) setText('file-progress', progressText(state.send_progress));
    if (awaitingUpload && !state.pending && !state.uploading) {
      awaitingUpload = false;
      setText('live-result', 'Taken. ' + state.last_result, passed ? true : failed ? false : undefined);
    } else if (awaitingUpload && !state.present) {
      setText('live-result', 'Taken; it goes out when the encoder is back (' + state.presence + ').');
    }
  };

  // One request at a time: a poll asked for while one is under way follows it at once, so
  // that sending never starts a second round of polls.
  let polling = false;
  let pollSoon = false;
  const poll = async () => {
    clearTimeout(pollTimer);
    if (polling) {
      pollSoon = true;
      return;
    }
    if (tokenRequired && !token) return askToken('');
    polling = true;
    try {
      const answer = await request('/onair');
      if (answer.status === 200) {
        show(JSON.parse(answer.text));
        setText('connection', 'Connected: the service answers.', true);
      } else {
        setText('connection', 'The service refused: ' + reasonOf(answer.text), false);
      }
    } catch (error) {
      if (error instanceof TokenRefused) {
        polling = false;
        pollSoon = false;
        return;
      }
      setText('connection', 'No answer from the service; trying again.', false);
    }
    polling = false;
    pollTimer = setTimeout(poll, pollSoon ? 0 : kPollMs);
    pollSoon = false;
  };

  const sendText = async (event) => {
    event.preventDefault();
    const form = event.currentTarget;
    const name = form.dataset.name;
    const button = form.querySelector('button');
    button.disabled = true;
    setText('live-result', 'Sending…');
    try {
      const answer = await request('/set', new URLSearchParams({[name]: form.elements[name].value}),
                                   'application/x-www-form-urlencoded;charset=UTF-8');
      const lines = answer.text.split('\r\n').filter((line) => line);
      if (answer.status === 200) {
        const notes = lines.slice(1).join('; ');
        awaitingUpload = true;
        setText('live-result', 'Taken' + (notes ? ' (' + notes + ')' : '') + '; uploading…');
        poll();
      } else {
        setText('live-result', 'Refused: ' + sentence(reasonOf(answer.text)) +
                ' Nothing was changed.', false);
      }
    } catch (error) {
      setText('live-result', error instanceof TokenRefused ? 'Not sent: the token was refused.' :
                                                     'Not sent: no answer from the service.', false);
    } finally {
      button.disabled = false;
    }
  };

  const sendFile = async (event) => {
    event.preventDefault();
    const file = byId('file').files[0];
    if (!file) return setText('file-result', 'Choose a settings file first.', false);
    if (file.size > kMaxFileBytes) {
      return setText('file-result', 'Not sent: ' + file.name + ' is larger than 8 KiB, more ' +
                     'than a settings file holds.', false);
    }
    const button = byId('send-file');
    button.disabled = true;
    sendingFile = true;
    fileBytes = 0;
    setText('file-progress', '');
    setText('file-result', 'Sending ' + file.name + '…');
    try {
      const answer = await request('/send?parse=' + byId('parse').value, await file.arrayBuffer(),
                                   'application/octet-stream');
      const text = answer.text.split('\r\n')[0].replace(/^[+-] /, '');
      if (answer.status === 200) {
        setText('file-result', 'Sent ' + file.name + ': ' + text, true);
      } else if (answer.status === 503) {
        setText('file-result', 'Not sent: ' + sentence(text), false);
      } else {
        setText('file-result', 'Refused: ' + sentence(text) + ' Nothing was changed.', false);
      }
    } catch (error) {
      setText('file-result', error instanceof TokenRefused ? 'Not sent: the token was refused.' :
                                                             'Not sent: no answer from the service.',
              false);
    } finally {
      sendingFile = false;
      button.disabled = false;
      setText('file-progress', '');
      poll();
    }
  };

  byId('file-form').addEventListener('submit', sendFile);
  byId('rt-form').addEventListener('submit', sendText);
  byId('ps-form').addEventListener('submit', sendText);
  byId('token-form').addEventListener('submit', (event) => {
    event.preventDefault();
    token = byId('token').value;
    byId('token').value = '';
    sessionStorage.setItem(kTokenKey, token);
    byId('token-section').hidden = true;
    setText('token-message', '');
    poll();
  });
  poll();
})();
