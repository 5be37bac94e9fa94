// Settings: language, start with Windows, version, the product's links and quitting the program.
import './settings.labels.js';
import { h, clear } from '../dom.js';
import { t, lang, setLang } from '../i18n.js';
import { apiGet, apiPost, failureText, ApiError, isPending, serverText } from '../api.js';
import { card, stat, button, toggle, pendingState } from '../ui.js';
import { fetchInto } from './simple.js';
import { toast } from '../toast.js';
import { askConfirm } from '../consent.js';

export default {
  id: 'settings',
  group: 'system',
  icon: 'settings',
  mount(root, ctx) {
    const grid = h('div', { class: 'grid two' });
    root.append(grid);

    grid.append(card(t('set.lang'), [
      h('p', { class: 'muted', text: t('set.lang.text') }),
      h('div', { class: 'segmented', role: 'group', 'aria-label': t('set.lang') },
        [['es', 'Español'], ['en', 'English']].map(([l, name]) => h('button', {
          class: `seg${lang() === l ? ' on' : ''}`, 'aria-pressed': lang() === l ? 'true' : 'false', 'data-test': `set-lang-${l}`,
          onclick: () => { if (lang() !== l) setLang(l); }, text: name,
        }))),
    ]));

    const autoBox = h('div', { class: 'view-box', 'data-test': 'autostart' });
    grid.append(card(t('set.autostart'), autoBox));
    const showAuto = (r) => {
      clear(autoBox);
      if (isPending(r)) return autoBox.append(pendingState(t('set.autostart')));
      const sw = toggle(r.enabled === true, async (on) => {
        const reply = await apiPost('/api/autostart', { on }, { consent: t(on ? 'set.autostart.on.what' : 'set.autostart.off.what') });
        const why = failureText(reply);
        if (why) {
          if (typeof reply.enabled === 'boolean') sw.input.checked = reply.enabled;
          throw new ApiError(why, { reply });
        }
        toast(serverText(reply) || t('common.done'), 'success');
        return typeof reply.enabled === 'boolean' ? reply.enabled : on;
      }, { label: t('set.autostart'), test: 'autostart-switch' });
      autoBox.append(h('div', { class: 'row-between' },
        h('p', { class: 'muted', text: t('set.autostart.text') }), sw.el));
      if (r.supported === false) sw.input.disabled = true;
    };
    fetchInto(autoBox, '/api/autostart', showAuto);

    const about = h('div', { class: 'stats' }, stat(t('updates.installed'), ctx.version || '—', { test: 'about-version' }));
    // The program opens these in the player's default browser (POST /api/open with `what`).
    const links = h('div', { class: 'actions', 'data-test': 'about-links' },
      LINKS.map(([what, key, iconName]) => button(t(key), () => openLink(what), { kind: 'ghost', iconName, test: `link-${what}` })));
    grid.append(card(t('set.about'), [about, links]));
    apiGet('/api/version').then((v) => {
      if (!v || typeof v.version !== 'string') return;
      ctx.setVersion(v.version);
      clear(about).append(stat(t('updates.installed'), v.version, { test: 'about-version' }),
        typeof v.engine === 'string' ? stat(t('set.engine'), v.engine) : null);
    }).catch(() => {});

    grid.append(card(t('shell.quit'), [
      h('p', { class: 'muted', text: t('set.quit.text') }),
      h('div', { class: 'actions' }, button(t('shell.quit'), quit, { kind: 'danger', iconName: 'power', test: 'quit' })),
    ]));
    return {};
  },
};

const LINKS = [
  ['ai', 'set.link.help', 'external'],
  ['news', 'set.link.news', 'external'],
  ['site', 'set.link.site', 'external'],
  ['mail', 'set.link.mail', 'external'],
  ['paypal', 'set.link.donate', 'external'],
];

async function openLink(what) {
  const r = await apiPost('/api/open', { what });
  if (!r || r.ok !== true) throw new ApiError(t('set.link.fail'));
  toast(t('set.link.opened'), 'success');
}

async function quit() {
  if (!(await askConfirm(t('set.quit.confirm'), t('shell.quit')))) return;
  const r = await apiPost('/api/quit', {});
  const why = failureText(r);
  if (why) throw new ApiError(why);
  window.dispatchEvent(new Event('tervalune:closed'));
  const app = document.getElementById('app');
  clear(app).append(h('div', { class: 'closed', 'data-test': 'closed' },
    h('h1', { text: t('shell.closed.title') }),
    h('p', { class: 'muted', text: t('shell.closed.text') })));
  // The program leaves its app window to the page that asked it to quit.
  setTimeout(() => window.close(), 600);
}
