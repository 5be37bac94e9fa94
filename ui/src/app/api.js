// The page's only road to Tervalune: GET views and POST actions under /api/. Every POST carries
// the per-run token as X-Token (never sent when the page has none), every request carries
// X-Lang: en when English is chosen, and every failure becomes a readable ApiError.
import { lang, t } from './i18n.js';
import { askConsent, TERMS_VERSION } from './consent.js';

const TOKEN_RE = /^[0-9a-f]{32}$/;

function metaContent(name) {
  const el = document.querySelector(`meta[name="${name}"]`);
  return el ? el.getAttribute('content') || '' : '';
}

const token = metaContent('tervalune-token');
export const hasToken = TOKEN_RE.test(token);
const versionMeta = metaContent('tervalune-version');
// An unfilled placeholder (page opened as a file) is no version.
export const pageVersion = /^[0-9][0-9A-Za-z.+-]*$/.test(versionMeta) ? versionMeta : '';

export class ApiError extends Error {
  constructor(message, { status = 0, reply = null, kind = 'error' } = {}) {
    super(message);
    this.status = status;
    this.reply = reply;
    this.kind = kind; // 'error' | 'network' | 'token' | 'cancelled' | 'game'
  }
}

// The router's reply for a route this version does not serve yet (it names the path). A view
// may answer `pending` of its own (a review still running); that one has no `path`.
export function isPending(reply) {
  return !!reply && typeof reply === 'object' && reply.pending === true && typeof reply.path === 'string';
}

// A module that is not running answers an empty object.
export function isEmptyObject(reply) {
  return !!reply && typeof reply === 'object' && !Array.isArray(reply) && Object.keys(reply).length === 0;
}

function headers(extra) {
  const hd = { Accept: 'application/json', ...extra };
  if (lang() === 'en') hd['X-Lang'] = 'en';
  return hd;
}

async function send(path, init, timeoutMs) {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), timeoutMs);
  let res;
  try {
    res = await fetch(path, { ...init, signal: ctl.signal, cache: 'no-store', credentials: 'same-origin' });
  } catch (e) {
    throw new ApiError(e && e.name === 'AbortError' ? t('err.timeout') : t('err.network'), { kind: 'network' });
  } finally {
    clearTimeout(timer);
  }
  let text = '';
  try {
    text = await res.text();
  } catch {
    throw new ApiError(t('err.network'), { status: res.status, kind: 'network' });
  }
  let data = null;
  if (text) {
    try {
      data = JSON.parse(text);
    } catch {
      data = undefined;
    }
  }
  if (res.status === 403) {
    throw new ApiError(t('err.token'), { status: 403, reply: data, kind: 'token' });
  }
  if (res.status !== 200) {
    const msg = serverText(data) || (res.status === 404 ? t('err.notfound') : t('err.status', { status: res.status }));
    throw new ApiError(msg, { status: res.status, reply: data });
  }
  if (data === undefined || data === null) {
    throw new ApiError(t('err.badreply'), { status: res.status });
  }
  return data;
}

// The server's own explanation in a reply, when it gives one.
export function serverText(reply) {
  if (!reply || typeof reply !== 'object') return '';
  for (const k of ['msg', 'error', 'message']) {
    if (typeof reply[k] === 'string' && reply[k].trim()) return reply[k].trim();
  }
  return '';
}

// Why an action reply counts as failed, as a readable text; '' when it succeeded.
export function failureText(reply) {
  if (!reply || typeof reply !== 'object') return t('err.badreply');
  if (reply.ok === false || reply.error) {
    if (reply.game_running === true && !serverText(reply)) return t('err.game');
    return serverText(reply) || t('err.failed');
  }
  return '';
}

export function apiGet(path, { timeoutMs = 20000 } = {}) {
  return send(path, { method: 'GET', headers: headers() }, timeoutMs);
}

// Whether a game runs, as the last monitor snapshot said (the shell keeps it current).
let gameRunningNow = false;
export function setGameRunning(running) {
  gameRunningNow = running === true;
}

// The actions the program refuses while a game runs: the page says so before it asks for consent.
const REFUSED_WHILE_PLAYING = new Set(['/api/fix', '/api/optimize/apply', '/api/optimize/reapply_changed', '/api/slim/apply']);
function refusedWhilePlaying(path, body) {
  if (!gameRunningNow) return '';
  if (path === '/api/slim/apply') return t('err.game.windows');
  if (REFUSED_WHILE_PLAYING.has(path) || (path === '/api/gpuoc' && body && body.action === 'power_max')) return t('err.game');
  return '';
}

// POST an action. `consent` (a short description of the change) shows the terms first and
// sends `accept` only after the player agrees; a reply asking for consent shows them too.
export async function apiPost(path, body = {}, { consent = null, timeoutMs = 120000 } = {}) {
  if (!hasToken) throw new ApiError(t('err.notoken'), { kind: 'token' });
  let payload = { ...body };
  const refused = refusedWhilePlaying(path, body);
  if (refused) throw new ApiError(refused, { kind: 'game' });
  if (consent) {
    if (!(await askConsent(consent))) throw new ApiError(t('consent.cancelled'), { kind: 'cancelled' });
    payload.accept = TERMS_VERSION;
  }
  const post = (b) =>
    send(path, {
      method: 'POST',
      headers: headers({ 'Content-Type': 'application/json', 'X-Token': token }),
      body: JSON.stringify(b),
    }, timeoutMs);
  let reply = await post(payload);
  if (reply && reply.need_accept === true && !payload.accept) {
    if (!(await askConsent(consent || path))) throw new ApiError(t('consent.cancelled'), { kind: 'cancelled' });
    payload = { ...payload, accept: TERMS_VERSION };
    reply = await post(payload);
  }
  if (isPending(reply)) throw new ApiError(t('pending.action'), { reply });
  return reply;
}

// Page errors go to Tervalune's log so a problem report has them; never loops on itself.
let logging = false;
export function logClientError(where, msg) {
  if (!hasToken || logging) return;
  logging = true;
  apiPost('/api/clientlog', { where: String(where).slice(0, 40), msg: String(msg).slice(0, 800) })
    .catch(() => {})
    .finally(() => {
      logging = false;
    });
}
