// Updates: the installed version, the updater's state and its actions.
import './updates.labels.js';
import { h, clear } from '../dom.js';
import { t } from '../i18n.js';
import { apiGet, apiPost, failureText, ApiError, isPending, isEmptyObject, serverText } from '../api.js';
import { card, stat, button, toggle, pendingState, emptyState, pill } from '../ui.js';
import { fetchInto } from './simple.js';
import { toast } from '../toast.js';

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
        clear(versionBox).append(
          stat(t('updates.installed'), v.version, { test: 'installed-version' }),
          typeof v.engine === 'string' ? stat(t('set.engine'), v.engine) : null);
      }
    }).catch(() => {});

    const box = h('div', { class: 'view-box' });
    root.append(card(t('area.updates'), box, { cls: 'wide' }));
    const show = (u) => {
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
      box.append(
        h('div', { class: 'row-between' },
          h('div', {},
            h('div', { class: 'muted small', text: t('updates.phase') }),
            pill(serverText(u) || String(u.phase ?? u.status ?? '—'), u.available ? 'yellow' : 'green')),
          h('label', { class: 'inline' }, auto.el, h('span', { text: t('updates.auto') }))),
        latest && typeof latest.version === 'string' ? h('p', { class: 'lead', text: t('updates.available', { v: latest.version }) }) : null,
        h('div', { class: 'actions' },
          button(t('updates.check'), async () => {
            show(await apiPost('/api/update', { action: 'check' }));
          }, { kind: 'ghost', iconName: 'refresh' }),
          u.can_install === true ? button(t('updates.install'), async () => {
            const r = await apiPost('/api/update', { action: 'install' }, { consent: t('updates.install.what') });
            const why = failureText(r);
            if (why) throw new ApiError(why);
            show(r);
          }, { kind: 'primary' }) : null));
    };
    fetchInto(box, '/api/update', show);
    return {};
  },
};
