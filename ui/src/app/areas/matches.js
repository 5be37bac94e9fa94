// Matches: the saved matches with their configuration number, the chosen match compared with the
// previous comparable one (what changed in the settings, what got better or worse, the verdict),
// and the game's configurations compared with each other under a map filter (the averages of each
// configuration, the best value of every metric, the score and the verdict lines); analysis mode
// with the overlay's match item, the map question of a match that just ended, and the
// render-worker panel (processor, the game's RendererWorkerCount, whether the card held it back,
// the value per game with its recommendation and allowed range).
import './matches.labels.js';
import { h, clear, append } from '../dom.js';
import { t, tn } from '../i18n.js';
import { apiGet, apiPost, isPending, serverText } from '../api.js';
import { card, button, emptyState, pendingState, loading, errorState, pill, levelClass, reportError, toggle } from '../ui.js';
import { toast } from '../toast.js';
import { askConfirm } from '../consent.js';
import { isNum, num, dateTime } from '../format.js';

const text = (v) => (typeof v === 'string' ? v : '');
// When a match was played, written as every date on the pages.
const whenText = (v) => (text(v) ? dateTime(v) : '—');
const VERDICT_LEVEL = { mejor: 'green', peor: 'red', parecida: 'gray' };
// The page's label for a code the server sends, or the code itself when there is none.
const labelOr = (key, fallback) => (t(key) === key ? fallback : t(key));

function lineList(lines, test) {
  const list = Array.isArray(lines) ? lines.filter((l) => l && typeof l.text === 'string') : [];
  return h('ul', { class: 'alert-list', 'data-test': test },
    list.map((l) => h('li', { class: levelClass(l.lvl), 'data-lvl': text(l.lvl) }, pill('●', l.lvl), h('span', { text: l.text }))));
}

function mapLabel(m, names) {
  const key = m && m.map;
  if (typeof key !== 'string' || !key) return t('matches.map.none');
  if (key === 'chico') return t('matches.map.small');
  if (key === 'grande') return t('matches.map.large');
  return text(names && names[key]) || key;
}

function cfgPill(n) {
  return isNum(n) ? pill(t('matches.cfg.n', { n }), 'info') : h('span', { class: 'muted', text: '—' });
}

// The saved matches, newest first; the chosen one is marked.
function matchTable(view, actions) {
  const list = Array.isArray(view.list) ? view.list.filter((m) => m && typeof m === 'object') : [];
  if (!list.length) return emptyState({ iconName: 'matches', title: t('matches.none'), text: t('matches.none.text'), test: 'matches-empty' });
  const selId = view.sel && view.sel.id;
  const cols = ['matches.col.when', 'matches.col.map', 'matches.col.cfg', 'matches.col.fps', 'matches.col.low1',
    'matches.col.stab', 'matches.col.hitch', 'matches.col.ping', ''];
  return h('div', { class: 'table-wrap' }, h('table', { class: 'table', 'data-test': 'match-rows' },
    h('thead', {}, h('tr', {}, cols.map((k) => h('th', { text: k ? t(k) : '' })))),
    h('tbody', {}, list.map((m) => h('tr', { 'data-test': 'match-row', 'data-id': String(m.id), class: m.id === selId ? 'selected' : '' },
      h('td', {}, m.id === selId ? h('strong', { text: whenText(m.when) }) : whenText(m.when)),
      h('td', { text: mapLabel(m, view.map_names) }),
      h('td', { 'data-test': 'match-cfg' }, cfgPill(m.cfg_num)),
      h('td', { class: 'num', text: num(m.fps_avg) }),
      h('td', { class: 'num', text: num(m.low1) }),
      h('td', { class: 'num', text: isNum(m.stab) ? `${num(m.stab)} %` : '—' }),
      h('td', { class: 'num', text: num(m.hitch_min, 2) }),
      h('td', { class: 'num', text: isNum(m.ping) ? `${num(m.ping)} ms` : '—' }),
      h('td', {}, h('div', { class: 'pills', style: { flexWrap: 'nowrap' } },
        m.id === selId ? pill(t('matches.shown'), 'green') : button(t('matches.show'), () => actions.select(m.id), { test: 'match-show' }),
        button(t('matches.delete'), () => actions.remove(m), { test: 'match-delete', kind: 'danger' }))))))));
}

// The chosen match against the earlier one.
function comparisonBox(view) {
  const cmp = view.cmp;
  if (!view.sel) return h('p', { class: 'muted', text: t('matches.nosel') });
  if (!cmp || typeof cmp !== 'object') return h('p', { class: 'muted', 'data-test': 'cmp-none', text: t('matches.noprev') });
  const verdict = text(cmp.verdict);
  const prev = cmp.prev || {};
  const chg = view.chg && typeof view.chg === 'object' ? view.chg : null;
  const changes = chg && Array.isArray(chg.changes) ? chg.changes : [];
  const value = (v) => (v === null || v === undefined ? '–' : typeof v === 'string' ? v : JSON.stringify(v));
  return h('div', { class: 'stack', 'data-test': 'cmp' },
    h('div', { class: 'pills' },
      h('span', { 'data-test': 'cmp-verdict', 'data-verdict': verdict }, pill(labelOr(`matches.verdict.${verdict}`, verdict), VERDICT_LEVEL[verdict] || 'gray')),
      h('span', { 'data-test': 'cmp-conf' }, pill(t('matches.conf', { c: labelOr(`matches.conf.${text(cmp.conf)}`, text(cmp.conf)) }), 'gray')),
      h('span', { class: 'muted', 'data-test': 'cmp-prev', text: t(cmp.picked ? 'matches.vs.picked' : 'matches.vs.prev', { when: whenText(prev.when) }) })),
    lineList(cmp.lines, 'cmp-lines'),
    cmp.map_note ? h('p', { class: 'muted', 'data-test': 'cmp-map-note', text: text(cmp.map_note) }) : null,
    chg ? h('div', { 'data-test': 'chg' },
      h('h3', { text: t('matches.chg.title', { when: whenText(chg.prev && chg.prev.when) }) }),
      isNum(chg.from_num) && isNum(chg.to_num) && chg.from_num !== chg.to_num
        ? h('p', { class: 'muted', 'data-test': 'chg-nums', text: t('matches.chg.nums', { a: chg.from_num, b: chg.to_num }) }) : null,
      changes.length
        ? h('table', { class: 'table', 'data-test': 'chg-rows' },
          h('thead', {}, h('tr', {}, ['matches.chg.key', 'matches.chg.before', 'matches.chg.after'].map((k) => h('th', { text: t(k) })))),
          h('tbody', {}, changes.filter(Array.isArray).map((c) => h('tr', {},
            h('td', { text: value(c[0]) }), h('td', { class: 'num', text: value(c[1]) }), h('td', { class: 'num', text: value(c[2]) })))))
        : h('p', { class: 'muted', 'data-test': 'chg-none', text: t(chg.full ? 'matches.chg.same' : 'matches.chg.nofile') }))
      : null);
}

// Metrics down, configurations across; each metric's best value is marked.
function configTable(cfgs, actions, cmap) {
  const groups = Array.isArray(cfgs.groups) ? cfgs.groups.filter((g) => g && typeof g === 'object') : [];
  const metrics = Array.isArray(cfgs.metrics) ? cfgs.metrics : [];
  const best = cfgs.best && typeof cfgs.best === 'object' ? cfgs.best : {};
  const filter = h('select', { class: 'text-input', 'data-test': 'cfg-map', 'aria-label': t('matches.cfg.map') },
    h('option', { value: 'all', text: t('matches.cfg.map.all') }),
    h('option', { value: 'none', text: t('matches.cfg.map.none') }),
    h('option', { value: 'grande', text: t('matches.map.large') }),
    h('option', { value: 'chico', text: t('matches.map.small') }),
    ...(Array.isArray(cfgs.maps) ? cfgs.maps : []).filter((m) => m && typeof m.id === 'string' && m.id !== 'grande' && m.id !== 'chico')
      .map((m) => h('option', { value: m.id, text: text(m.name) || m.id })));
  filter.value = cmap;
  filter.addEventListener('change', () => actions.filter(filter.value));
  const head = h('div', { class: 'hotkey-row' }, h('label', { class: 'muted', text: t('matches.cfg.map') }), filter);
  if (!groups.length) return h('div', { class: 'stack' }, head, h('p', { class: 'muted', 'data-test': 'cfg-none', text: t('matches.cfg.none') }));

  const cell = (g, m) => {
    const v = g[m.k];
    if (!isNum(v)) return h('td', { class: 'num muted', text: '—' });
    const b = best[m.k];
    const isBest = b && Array.isArray(b.nums) && b.nums.includes(g.num);
    const shown = `${num(v, isNum(m.dec) ? m.dec : 0)}${text(m.u)}`;
    return h('td', { class: 'num', 'data-best': isBest ? '1' : null }, isBest ? pill(shown, 'green') : shown);
  };
  const table = h('table', { class: 'table', 'data-test': 'cfg-table' },
    h('thead', {}, h('tr', {}, h('th', { text: t('matches.cfg.metric') }),
      groups.map((g) => h('th', { 'data-test': 'cfg-col', 'data-num': String(g.num) },
        t('matches.cfg.n', { n: g.num }), cfgs.win === g.num ? [' ', pill(t('matches.cfg.win'), 'green')] : null)))),
    h('tbody', {},
      h('tr', {}, h('td', { class: 'muted', text: t('matches.cfg.count') }),
        groups.map((g) => h('td', { class: 'num', text: isNum(g.n_all) && g.n_all !== g.n ? `${num(g.n)} / ${num(g.n_all)}` : num(g.n) }))),
      h('tr', {}, h('td', { class: 'muted', text: 'RendererWorkerCount' }),
        groups.map((g) => h('td', { class: 'num', text: g.rwc === null || g.rwc === undefined ? '—' : String(g.rwc) }))),
      // Metrics no configuration has a value for are left out.
      metrics.filter((m) => groups.some((g) => isNum(g[m.k]))).map((m) => h('tr', { 'data-test': `cfg-metric-${text(m.k)}` }, h('td', { text: text(m.name) }), groups.map((g) => cell(g, m)))),
      h('tr', { 'data-test': 'cfg-score' }, h('td', {}, h('strong', { text: t('matches.cfg.score') })),
        groups.map((g) => h('td', { class: 'num', text: isNum(g.score) ? num(g.score, 1) : '—' })))));
  const changed = groups.filter((g) => Array.isArray(g.changes) && g.changes.length);
  return h('div', { class: 'stack' },
    head,
    h('div', { class: 'table-wrap' }, table),
    lineList(cfgs.lines, 'cfg-lines'),
    changed.length ? h('ul', { class: 'steps', 'data-test': 'cfg-changes' }, changed.map((g) => h('li', {
      text: t('matches.cfg.changes', {
        n: g.num,
        list: g.changes.filter(Array.isArray).slice(0, 6).map((c) => `${text(c[0])}: ${c[1] === null ? '–' : String(c[1])} → ${c[2] === null ? '–' : String(c[2])}`).join('; ') + (g.changes.length > 6 ? '…' : ''),
      }),
    }))) : null,
    isNum(cfgs.legacy) && cfgs.legacy > 0 ? h('p', { class: 'muted', 'data-test': 'cfg-legacy', text: tn('matches.cfg.legacy', cfgs.legacy) }) : null);
}

// Analysis mode: the switch, and whether the overlay shows the match item.
function analysisBox(view, actions) {
  const sw = toggle(view.enabled === true, (on) => actions.enable(on), { label: t('matches.analysis'), test: 'analysis-toggle' });
  return h('div', { class: 'stack', 'data-test': 'analysis' },
    h('div', { class: 'hotkey-row' }, sw.el, h('strong', { text: t('matches.analysis') }),
      pill(t(view.enabled === true ? 'matches.analysis.on' : 'matches.analysis.off'), view.enabled === true ? 'green' : 'gray')),
    h('p', { class: 'muted', text: t('matches.analysis.text') }),
    view.enabled === true && view.overlay_item !== true ? h('p', { class: 'muted', 'data-test': 'analysis-no-item', text: t('matches.analysis.noitem') }) : null);
}

// The map question of the newest match, while it waits for one.
function mapQuestion(pending, actions) {
  const m = pending && pending.match && typeof pending.match === 'object' ? pending.match : null;
  if (!m) return null;
  const maps = Array.isArray(pending.maps) ? pending.maps.filter((x) => x && typeof x.id === 'string') : [];
  const group = (size) => maps.filter((x) => x.size === size).map((x) => button(text(x.name) || x.id, () => actions.setMap(m, x.id), { test: 'map-choice', title: x.id }));
  return h('div', { class: 'banner info', 'data-test': 'map-question', 'data-id': String(m.id) },
    h('div', { class: 'stack', style: { width: '100%' } },
      h('strong', { text: t('matches.ask.title', { when: whenText(m.when) }) }),
      h('p', { class: 'muted', text: t('matches.map.large') }), h('div', { class: 'pills' }, group('grande')),
      h('p', { class: 'muted', text: t('matches.map.small') }), h('div', { class: 'pills' }, group('chico')),
      h('div', { class: 'pills' }, button(t('matches.ask.skip'), () => actions.setMap(m, null), { test: 'map-skip', kind: 'ghost' }))));
}

const shown = (v) => (v === null || v === undefined || v === '' ? '—' : String(v));

// The render-worker panel: what the game's configuration holds and what each game would take.
function rwcPanel(rwc, current) {
  if (!rwc || typeof rwc !== 'object') return h('p', { class: 'muted', text: t('matches.rwc.none') });
  const games = rwc.manual && Array.isArray(rwc.manual.games) ? rwc.manual.games.filter((g) => g && typeof g.id === 'string') : [];
  const facts = h('table', { class: 'table measure-table', 'data-test': 'rwc-facts' }, h('tbody', {},
    h('tr', {}, h('th', { text: t('matches.rwc.cpu') }), h('td', { 'data-test': 'rwc-cpu', text: text(rwc.cpu) || t('matches.rwc.cpu.none') })),
    h('tr', {}, h('th', { text: t('matches.rwc.game') }), h('td', { 'data-test': 'rwc-game', text: text(rwc.game) + (text(rwc.game_how) ? ` (${rwc.game_how})` : '') })),
    h('tr', {}, h('th', { text: t('matches.rwc.file') }), h('td', { 'data-test': 'rwc-file',
      text: rwc.has_file === true ? `${text(rwc.file)} · RendererWorkerCount = ${shown(rwc.file_value)}` : t('matches.rwc.nofile') })),
    current && current.state === 'match' ? h('tr', {}, h('th', { text: t('matches.rwc.now') }), h('td', { 'data-test': 'rwc-match', text: shown(current.rwc) })) : null));
  const table = games.length ? h('table', { class: 'table', 'data-test': 'rwc-games' },
    h('thead', {}, h('tr', {}, ['matches.rwc.col.game', 'matches.rwc.col.file', 'matches.rwc.col.value', 'matches.rwc.col.rec', 'matches.rwc.col.range'].map((k) => h('th', { text: t(k) })))),
    h('tbody', {}, games.map((g) => h('tr', { 'data-id': g.id, class: g.id === rwc.gid ? 'selected' : '' },
      h('td', { text: text(g.name) || g.id }),
      h('td', { text: g.has === true ? text(g.file) || '—' : t('matches.rwc.nofile.short') }),
      h('td', { class: 'num' }, g.status ? pill(shown(g.value), g.status) : shown(g.value)),
      h('td', { class: 'num', title: text(g.detail) || null, text: shown(isNum(g.rec_n) ? g.rec_n : g.rec) }),
      h('td', { class: 'num', text: isNum(g.min) && isNum(g.max) ? `${g.min}–${g.max}` : '—' })))))
    : null;
  return h('div', { class: 'stack', 'data-test': 'rwc' },
    facts,
    rwc.gpu_bound === true ? h('div', { class: 'banner warn', 'data-test': 'rwc-gpu-bound', text: t('matches.rwc.gpu') }) : null,
    table,
    h('p', { class: 'muted', text: t('matches.rwc.how') }),
    h('a', { class: 'btn ghost small', href: '#/optimize', 'data-test': 'rwc-optimize', text: t('matches.rwc.optimize') }));
}

function currentText(cur) {
  if (!cur || typeof cur !== 'object') return '';
  if (cur.state === 'match') return t('matches.now.match', { s: isNum(cur.since) ? cur.since : 0 });
  if (cur.state === 'starting') return t('matches.now.starting', { s: isNum(cur.in_s) ? cur.in_s : 0 });
  return t('matches.now.waiting');
}

export default {
  id: 'matches',
  group: 'play',
  icon: 'matches',
  mount(root) {
    const listBox = h('div', { class: 'stack', 'data-test': 'view-/api/matches' });
    const cmpBox = h('div', { class: 'stack', 'data-test': 'cmp-box' });
    const cfgBox = h('div', { class: 'stack', 'data-test': 'cfg-box' });
    const modeBox = h('div', { class: 'stack' });
    const askBox = h('div', { class: 'stack', 'data-test': 'ask-box' });
    const rwcBox = h('div', { class: 'stack', 'data-test': 'rwc-box' });
    const grid = h('div', { class: 'grid' },
      card(t('card.matches.mode'), h('div', { class: 'stack' }, modeBox, askBox), { test: 'card-matches-mode', cls: 'wide' }),
      card(t('card.matches'), listBox, { test: 'card-matches', cls: 'wide' }),
      card(t('card.matches.cmp'), cmpBox, { test: 'card-matches-cmp', cls: 'wide' }),
      card(t('card.matches.cfgs'), cfgBox, { test: 'card-matches-cfgs', cls: 'wide' }),
      card(t('card.matches.rwc'), rwcBox, { test: 'card-matches-rwc', cls: 'wide' }));
    root.append(grid);
    const state = { sel: null, cmap: 'all' };

    const show = (view) => {
      clear(listBox);
      clear(cmpBox);
      clear(cfgBox);
      clear(modeBox);
      clear(rwcBox);
      if (isPending(view)) {
        listBox.append(pendingState(t('card.matches')));
        return;
      }
      if (view.sel && view.sel.id !== undefined) state.sel = view.sel.id;
      const now = currentText(view.current);
      append(listBox, [
        now ? h('p', { class: 'muted', 'data-test': 'matches-now', text: now }) : null,
        isNum(view.discarded) && view.discarded > 0 ? h('p', { class: 'muted', text: tn('matches.discarded', view.discarded) }) : null,
        matchTable(view, actions)]);
      modeBox.append(analysisBox(view, actions));
      rwcBox.append(rwcPanel(view.rwc, view.current));
      cmpBox.append(comparisonBox(view));
      if (view.cfgs && typeof view.cfgs === 'object') cfgBox.append(configTable(view.cfgs, actions, text(view.cmap) || 'all'));
      else cfgBox.append(h('p', { class: 'muted', text: t('matches.nosel') }));
    };
    const query = () => {
      // The first load asks for the plain view: the newest match, every map.
      const q = new URLSearchParams();
      if (isNum(state.sel) && state.sel >= 0 && Number.isInteger(state.sel)) q.set('sel', String(state.sel));
      if (state.cmap !== 'all') q.set('cmap', state.cmap);
      const qs = q.toString();
      return qs ? `/api/matches?${qs}` : '/api/matches';
    };
    const reload = async () => {
      clear(listBox).append(loading());
      try {
        show(await apiGet(query()));
      } catch (e) {
        clear(listBox).append(errorState(e, reload));
      }
    };
    const ask = async () => {
      try {
        const reply = await apiPost('/api/matches', { action: 'pending' });
        clear(askBox);
        const q = mapQuestion(reply, actions);
        if (q) askBox.append(q);
      } catch (e) { reportError(e); }
    };
    const actions = {
      select(id) { state.sel = id; reload(); },
      async enable(on) {
        const reply = await apiPost('/api/matches', { action: 'enable', on });
        const msg = serverText(reply);
        if (msg) toast(msg, 'success');
        if (reply && reply.state && typeof reply.state === 'object') {
          state.sel = null;
          show(reply.state);
        }
        return reply && reply.state ? reply.state.enabled === true : on;
      },
      async setMap(m, map) {
        try {
          const reply = await apiPost('/api/matches', { action: 'map', id: m.id, map, cmap: state.cmap });
          toast(t(map ? 'matches.ask.saved' : 'matches.ask.skipped'), 'success');
          clear(askBox);
          if (reply && reply.state && typeof reply.state === 'object') show(reply.state);
        } catch (e) { reportError(e); }
      },
      filter(cmap) { state.cmap = cmap || 'all'; reload(); },
      async remove(m) {
        if (!(await askConfirm(t('matches.delete.ask', { when: (text(m.when) ? dateTime(m.when) : String(m.id)) }), t('matches.delete')))) return;
        try {
          const reply = await apiPost('/api/matches', { action: 'delete', id: m.id, sel: m.id === state.sel ? null : state.sel, cmap: state.cmap });
          if (reply && reply.ok === false) toast(serverText(reply) || t('err.failed'), 'error');
          else toast(t('matches.deleted'), 'success');
          if (m.id === state.sel) state.sel = null;
          if (reply && reply.state && typeof reply.state === 'object') show(reply.state);
          else await reload();
        } catch (e) { reportError(e); }
      },
    };
    reload();
    ask();
    return {};
  },
};
