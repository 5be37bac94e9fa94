// Streaming: how to set up a live stream on this PC. The player gives the upload speed; the
// program adds what it knows (graphics card, processor, live load and frame rate, the monitor's
// refresh rate) and answers the encoder, codec and per-platform settings (POST /api/stream/suggest).
import './stream.labels.js';
import { h, clear, append } from '../dom.js';
import { t } from '../i18n.js';
import { apiPost, isEmptyObject } from '../api.js';
import { card, button, emptyState, pill, stat } from '../ui.js';
import { num, isNum } from '../format.js';

// The upload speed field's value as the route takes it: a number, or nothing when empty or not a
// number (the program then plans without it).
export function uploadBody(text) {
  const v = String(text ?? '').trim().replace(',', '.');
  if (!v) return {};
  const n = Number(v);
  return Number.isFinite(n) && n > 0 ? { upload_mbps: n } : {};
}

const texts = (list) => (Array.isArray(list) ? list.filter((x) => typeof x === 'string' && x) : []);

function platformsTable(rows) {
  const list = Array.isArray(rows) ? rows.filter((r) => r && typeof r.name === 'string') : [];
  if (!list.length) return null;
  return h('div', { class: 'table-wrap' }, h('table', { class: 'table', 'data-test': 'stream-platforms' },
    h('thead', {}, h('tr', {}, ...['stream.col.platform', 'stream.col.codec', 'stream.col.encoder', 'stream.col.res', 'stream.col.bitrate']
      .map((k) => h('th', { text: t(k) })))),
    h('tbody', {}, list.map((r) => [
      h('tr', { 'data-platform': String(r.id || '') },
        h('td', {}, h('strong', { text: r.name })),
        h('td', { text: typeof r.codec === 'string' ? r.codec : '—' }),
        h('td', {}, pill(typeof r.encoder === 'string' ? r.encoder : '—', r.hw === true ? 'green' : 'yellow')),
        h('td', { text: typeof r.res === 'string' ? r.res : '—' }),
        h('td', { class: 'num', text: isNum(r.bitrate) ? t('stream.kbps', { n: num(r.bitrate) }) : '—' })),
      ...[...(typeof r.warn === 'string' && r.warn ? [[r.warn, 'warn']] : []), ...texts(r.notes).map((n) => [n, ''])]
        .map(([text, cls]) => h('tr', { class: 'sub-row' }, h('td', {}), h('td', { colspan: '4', class: `muted ${cls}`, text }))),
    ]))));
}

function showGuide(box, guide) {
  clear(box);
  if (!guide || typeof guide !== 'object' || isEmptyObject(guide)) {
    box.append(emptyState({ iconName: 'clock', title: t('stream.none.title'), text: t('stream.none.text'), test: 'stream-empty' }));
    return;
  }
  const caps = guide.caps && typeof guide.caps === 'object' ? guide.caps : {};
  const codecs = ['h264', 'hevc', 'av1'].filter((k) => caps[k] === true).map((k) => t(`stream.codec.${k}`));
  append(box, [
    typeof guide.summary === 'string' ? h('p', { class: 'lead', 'data-test': 'stream-summary', text: guide.summary }) : null,
    h('div', { class: 'stats' },
      stat(t('stream.encoder'), typeof caps.encoder === 'string' ? caps.encoder : t('stream.cpu_only'),
        { sub: codecs.length ? t('stream.codecs', { list: codecs.join(' · ') }) : '' }),
      stat(t('stream.upload'), isNum(guide.upload_mbps) ? t('stream.mbps', { n: num(guide.upload_mbps, 1) }) : '—')),
    platformsTable(guide.platforms),
    texts(guide.general).length ? h('div', {}, h('h3', { text: t('stream.general') }), h('ul', { class: 'steps' }, texts(guide.general).map((x) => h('li', { text: x })))) : null,
    texts(guide.tips).length ? h('div', {}, h('h3', { text: t('stream.tips') }), h('ul', { class: 'steps' }, texts(guide.tips).map((x) => h('li', { text: x })))) : null,
    guide.igpu && typeof guide.igpu.name === 'string'
      ? h('div', { class: 'banner info', 'data-test': 'stream-igpu', text: t('stream.igpu', { name: guide.igpu.name, codecs: String(guide.igpu.codecs || ''), obs: String(guide.igpu.obs || '') }) })
      : null]);
}

export default {
  id: 'stream',
  group: 'play',
  icon: 'stream',
  mount(root) {
    const input = h('input', { class: 'text-input', type: 'text', inputmode: 'decimal', placeholder: '20',
      'data-test': 'stream-upload', 'aria-label': t('stream.upload.field'), autocomplete: 'off' });
    const box = h('div', { class: 'stack', 'data-test': 'stream-guide' });
    const ask = button(t('stream.ask'), async () => showGuide(box, await apiPost('/api/stream/suggest', uploadBody(input.value))),
      { kind: 'primary', test: 'stream-ask' });
    input.addEventListener('keydown', (e) => { if (e.key === 'Enter') ask.click(); });
    root.append(
      card(t('stream.setup'), [
        h('p', { class: 'muted', text: t('stream.intro') }),
        h('div', { class: 'hotkey-row' }, h('label', { class: 'muted', text: t('stream.upload.field') }), input, ask),
      ], { cls: 'wide' }),
      card(t('stream.result'), box, { cls: 'wide' }));
    box.append(h('p', { class: 'muted', text: t('stream.hint') }));
    return {};
  },
};
