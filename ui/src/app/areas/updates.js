// Updates: the installed version, the updater's state and its actions.
import './updates.labels.js';
import { h, clear, append } from '../dom.js';
import { t } from '../i18n.js';
import { apiGet, apiPost, failureText, ApiError, isPending, isEmptyObject, serverText } from '../api.js';
import { card, stat, button, toggle, pendingState, emptyState, pill } from '../ui.js';
import { fetchInto } from './simple.js';
import { dateOnly } from '../format.js';
import { toast } from '../toast.js';

const PHASES = ['idle', 'checking', 'uptodate', 'available', 'error', 'downloading', 'verifying', 'installing'];
const phaseText = (phase) => (PHASES.includes(phase) ? t(`updates.phase.${phase}`) : String(phase ?? '—'));

// The install result of the program's run before is shown once per page load.
let resultShown = false;

export default {
  id: 'updates',
  group: 'system',
  icon: 'updates',
  mount(root, ctx) {
    const versionBox = h('div', { class: 'stats' }, stat(t('updates.installed'), ctx.version || '—', { test: 'installed-version' }));
    root.append(card(t('updates.installed'), versionBox));
    apiGet('/api/version').then((v) => {
      if (v && typeof v.version === 'string') {
        ctx.setVersion(v.version);
        append(clear(versionBox), [
          stat(t('updates.installed'), v.version, { test: 'installed-version' }),
          typeof v.engine === 'string' ? stat(t('set.engine'), v.engine) : null]);
      }
    }).catch(() => {});

    const box = h('div', { class: 'view-box' });
    root.append(card(t('area.updates'), box, { cls: 'wide' }));
    let poll = null;
    const stopPolling = () => { if (poll) { clearTimeout(poll); poll = null; } };
    const moving = (u) => ['checking', 'downloading', 'verifying'].includes(u && u.phase);
    const refresh = () => {
      poll = null;
      apiGet('/api/update').then((u) => { if (box.isConnected) show(u); }).catch(() => {});
    };
    const resultBox = (r) => {
      if (!r || typeof r !== 'object') return null;
      const ok = r.ok === true;
      return h('div', { class: `notice update-result ${ok ? 'ok' : 'err'}`, 'data-test': 'update-result' },
        h('b', { text: ok ? t('updates.result.ok', { v: String(r.version ?? '') }) : t('updates.result.fail', { v: String(r.version ?? '') }) }),
        !ok && typeof r.error === 'string' ? h('div', { class: 'muted small', text: r.error }) : null);
    };
    const notes = (latest) => {
      const changes = Array.isArray(latest.changes) ? latest.changes : [];
      return h('div', { class: 'release-notes', 'data-test': 'release-notes' },
        changes.filter((c) => c && typeof c === 'object').map((c) => {
          const el = h('div', { class: 'release-note' },
            typeof c.version === 'string' ? h('div', { class: 'muted small', text: `v${c.version}${typeof c.date === 'string' && c.date ? ` · ${dateOnly(c.date)}` : ''}` }) : null);
          const body = h('div', { class: 'md' });
          // The program renders the notes itself from the signed manifest's markdown and escapes
          // every text of it.
          body.innerHTML = typeof c.notes_html === 'string' ? c.notes_html : '';
          el.append(body);
          return el;
        }));
    };
    const show = (u) => {
      stopPolling();
      clear(box);
      if (isPending(u)) return box.append(pendingState(ctx.label, u));
      if (isEmptyObject(u)) return box.append(emptyState({ title: t('common.nodata'), text: t('updates.none') }));
      const latest = u.latest && typeof u.latest === 'object' ? u.latest : null;
      const auto = toggle(u.auto !== false, async (on) => {
        const r = await apiPost('/api/update', { action: 'auto', on });
        const why = failureText(r);
        if (why) throw new ApiError(why);
        if (typeof r.msg2 === 'string') toast(r.msg2, 'success');
        return on;
      }, { label: t('updates.auto') });
      const pct = Number.isFinite(u.pct) ? Math.max(0, Math.min(100, u.pct)) : 0;
      const busy = ['downloading', 'verifying', 'installing'].includes(u.phase);
      box.append(...[
        resultShown ? null : resultBox(u.result),
        h('div', { class: 'row-between' },
          h('div', {},
            h('div', { class: 'muted small', text: t('updates.phase') }),
            h('span', { 'data-test': 'update-phase' }, pill(serverText(u) || phaseText(u.phase), u.phase === 'error' ? 'red' : u.available ? 'yellow' : 'green'))),
          h('label', { class: 'inline' }, auto.el, h('span', { text: t('updates.auto') }))),
        busy ? h('div', { class: 'update-progress', 'data-test': 'update-progress' },
          h('div', { class: 'bar' }, h('div', { class: 'bar-fill', style: `width:${pct}%` })),
          h('span', { class: 'small', text: `${pct} %` })) : null,
        latest && typeof latest.version === 'string' ? h('p', { class: 'lead', text: t('updates.available', { v: latest.version }) }) : null,
        latest ? notes(latest) : null,
        h('div', { class: 'actions' },
          button(t('updates.check'), async () => {
            show(await apiPost('/api/update', { action: 'check' }));
          }, { kind: 'ghost', iconName: 'refresh', test: 'update-check' }),
          u.can_install === true && !busy ? button(t('updates.install'), async () => {
            const r = await apiPost('/api/update', { action: 'install' }, { consent: t('updates.install.what') });
            const why = failureText(r);
            if (why) throw new ApiError(why);
            show(r);
          }, { kind: 'primary', test: 'update-install' }) : null,
          latest && u.available && typeof u.page === 'string' ? h('a', { href: u.page, target: '_blank', rel: 'noopener', class: 'btn ghost', text: t('updates.page') }) : null),
      ].filter(Boolean));
      if (u.result && typeof u.result === 'object' && !moving(u)) resultShown = true;
      if (moving(u)) poll = setTimeout(refresh, 700);
    };
    fetchInto(box, '/api/update', show);
    return { unmount: stopPolling };
  },
};
