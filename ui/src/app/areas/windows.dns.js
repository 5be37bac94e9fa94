// Windows area, DNS and settings profile: the network adapter with its DNS servers, the DNS
// presets with a latency test drawn as bars (shorter is faster), switching to a preset, to the
// fastest one or back to automatic; and the settings profile saved as a file and loaded back.
import './windows.dns.labels.js';
import { h, clear } from '../dom.js';
import { t } from '../i18n.js';
import { apiGet, apiPost, serverText, failureText } from '../api.js';
import { card, stat, pill, button, loading, errorState } from '../ui.js';
import { toast } from '../toast.js';
import { isNum, num } from '../format.js';

const text = (v) => (typeof v === 'string' ? v : '');
const texts = (v) => (Array.isArray(v) ? v.filter((x) => typeof x === 'string') : []);
const list = (v) => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : []);

function announce(reply) {
  const failed = failureText(reply);
  if (failed) toast(failed, 'error');
  else toast(serverText(reply) || t('common.done'), 'success');
}

// One preset: its name, addresses and note, the latency bar once measured, and its action.
function providerRow(p, v, maxMs, apply) {
  const id = text(p.id);
  const ms = isNum(p.ping_ms) ? p.ping_ms : null;
  const tags = [];
  if (id === v.active_id) tags.push(pill(t('dns.active'), 'green'));
  if (p.best === true) tags.push(pill(t('dns.best'), 'info'));
  const addrs = [text(p.primary), text(p.secondary)].filter(Boolean).join(' / ');
  let latency = null;
  if (v.tested === true && id !== 'auto') {
    latency = ms === null
      ? h('div', { class: 'muted small', 'data-test': 'dns-ms', text: t('dns.noanswer') })
      : h('div', { style: { display: 'flex', alignItems: 'center', gap: '8px' } },
        h('div', { style: { flex: '1', height: '8px', background: 'var(--panel-2)', borderRadius: '4px', overflow: 'hidden' } },
          h('div', { 'data-test': 'dns-bar', style: { width: `${Math.max(4, Math.round((ms / maxMs) * 100))}%`, height: '100%', borderRadius: '4px', background: p.best === true ? 'var(--accent)' : 'var(--blue)' } })),
        h('span', { 'data-test': 'dns-ms', style: { minWidth: '70px', textAlign: 'right' }, text: t('dns.ms', { n: num(ms, 1) }) }));
  }
  const current = id === v.active_id;
  return h('li', { 'data-test': 'dns-provider', 'data-id': id, style: { display: 'flex', gap: '12px', alignItems: 'center', padding: '6px 0', borderTop: '1px solid var(--line, #2a2f3a)' } },
    h('div', { style: { flex: '1', minWidth: '0' } },
      h('div', {}, h('strong', { text: text(p.name) }), ...tags.flatMap((x) => [' ', x])),
      addrs ? h('div', { class: 'muted small', text: addrs }) : null,
      h('div', { class: 'muted small', text: text(p.note) }),
      latency),
    button(id === 'auto' ? t('dns.auto') : t('dns.use'), () => apply(id), { test: `dns-apply-${id}`, kind: current ? 'ghost' : '' }));
}

export function mountDns(grid) {
  const box = h('div', { class: 'view-box', 'data-test': 'view-/api/wintools/dns' });
  grid.append(card(t('card.dns'), box, { test: 'card-windows', cls: 'wide' }));
  let idx = null;
  let busy = false;
  let lastMsg = null;

  const show = (v) => {
    clear(box);
    const providers = list(v.providers);
    const adapters = list(v.adapters);
    const measured = providers.map((p) => p.ping_ms).filter(isNum);
    const maxMs = Math.max(1, ...measured);
    const active = providers.find((p) => p.id === v.active_id);
    const activeName = active ? text(active.name) : v.active_id === 'custom' ? t('dns.custom') : text(v.active_id);
    const v4 = texts(v.current);
    const v6 = texts(v.current_v6);
    const head = h('div', { class: 'hotkey-row' },
      stat(t('dns.adapter'), text(v.adapter), { test: 'dns-adapter-name' }),
      stat(t('dns.servers'), v4.length ? v4.join(', ') : t('dns.dhcp'), { test: 'dns-current', sub: v6.length ? `IPv6: ${v6.join(', ')}` : '' }),
      stat(t('dns.preset'), activeName, { test: 'dns-active' }));
    box.append(head);
    if (adapters.length > 1) {
      const select = h('select', { class: 'text-input pref-select', 'data-test': 'dns-adapter' },
        ...adapters.map((a) => h('option', { value: String(a.idx), text: text(a.desc) && a.desc !== a.name ? `${text(a.name)} — ${text(a.desc)}` : text(a.name) })));
      select.value = String(v.adapter_idx);
      select.addEventListener('change', () => {
        idx = Number(select.value) || null;
        load(false);
      });
      box.append(h('label', { class: 'muted', style: { display: 'flex', gap: '8px', alignItems: 'center', margin: '8px 0' } }, t('dns.choose'), select));
    }
    if (!adapters.length) box.append(h('p', { class: 'muted', 'data-test': 'dns-none', text: t('dns.none') }));
    if (lastMsg) box.append(h('p', { 'data-test': 'dns-msg', class: lastMsg.ok ? '' : 'muted', text: lastMsg.text }));
    box.append(h('div', { style: { display: 'flex', gap: '8px', flexWrap: 'wrap', margin: '8px 0' } },
      button(t('dns.measure'), () => load(true), { test: 'dns-measure', iconName: 'refresh' }),
      adapters.length ? button(t('dns.fastest'), () => apply('fastest'), { test: 'dns-fastest', kind: 'ghost' }) : null));
    if (v.tested === true && !measured.length) box.append(h('p', { class: 'muted', 'data-test': 'dns-nothing', text: t('dns.nothing') }));
    box.append(h('ul', { class: 'plain', 'data-test': 'dns-providers', style: { listStyle: 'none', padding: '0', margin: '0' } },
      ...providers.map((p) => providerRow(p, v, maxMs, apply))));
    box.append(h('p', { class: 'muted small', text: t('dns.note') }));
  };

  const load = async (ping) => {
    if (busy) return;
    busy = true;
    clear(box).append(h('p', { class: 'muted', 'data-test': ping ? 'dns-measuring' : 'loading', text: ping ? t('dns.measuring') : t('common.loading') }));
    const q = [];
    if (ping) q.push('ping=1');
    if (idx) q.push(`idx=${idx}`);
    try {
      const v = await apiGet(`/api/wintools/dns${q.length ? `?${q.join('&')}` : ''}`, { timeoutMs: 60000 });
      if (box.isConnected) show(v);
    } catch (e) {
      clear(box).append(errorState(e, () => load(ping)));
    } finally {
      busy = false;
    }
  };

  const apply = async (id) => {
    if (busy) return;
    busy = true;
    clear(box).append(h('p', { class: 'muted', 'data-test': 'dns-applying', text: id === 'fastest' ? t('dns.applying.fastest') : t('dns.applying') }));
    let reply;
    try {
      reply = await apiPost('/api/wintools/dns', { adapter_idx: idx || 0, id }, { timeoutMs: 180000 });
    } catch (e) {
      busy = false;
      toast(e.message || String(e), 'error');
      load(false);
      return;
    }
    busy = false;
    announce(reply);
    lastMsg = { ok: reply && reply.ok === true, text: serverText(reply) };
    // A refusal carries only ok and msg: the view is read again; a change answers with the view.
    if (reply && Array.isArray(reply.providers)) show(reply);
    else load(false);
  };

  box.append(loading());
  load(false);
}

// The exported document as a file the browser saves.
function download(bundle) {
  const pc = text(bundle.pc).replace(/[^A-Za-z0-9_-]+/g, '_') || 'PC';
  const when = new Date((isNum(bundle.exported_at) ? bundle.exported_at : Date.now() / 1000) * 1000);
  const day = `${when.getFullYear()}${String(when.getMonth() + 1).padStart(2, '0')}${String(when.getDate()).padStart(2, '0')}`;
  const name = `tervalune_perfil_${pc}_${day}.json`;
  const url = URL.createObjectURL(new Blob([JSON.stringify(bundle, null, 2)], { type: 'application/json' }));
  const a = h('a', { href: url, download: name, 'data-test': 'profile-link', style: { display: 'none' } });
  document.body.append(a);
  a.click();
  setTimeout(() => {
    URL.revokeObjectURL(url);
    a.remove();
  }, 1000);
  return name;
}

export function mountProfile(grid) {
  const box = h('div', { class: 'view-box', 'data-test': 'view-profile' });
  grid.append(card(t('card.profile'), box, { test: 'card-windows' }));
  const result = h('div', { 'data-test': 'profile-result' });
  const input = h('input', { type: 'file', accept: '.json,application/json', 'data-test': 'profile-file', style: { display: 'none' } });

  const importFile = async (file) => {
    clear(result);
    let parsed;
    try {
      parsed = JSON.parse(await file.text());
    } catch {
      toast(t('profile.badfile'), 'error');
      result.append(h('p', { class: 'muted', 'data-test': 'profile-msg', text: t('profile.badfile') }));
      return;
    }
    let reply;
    try {
      reply = await apiPost('/api/wintools/profile/import', { profile: parsed });
    } catch (e) {
      toast(e.message || String(e), 'error');
      return;
    }
    announce(reply);
    result.append(h('p', { 'data-test': 'profile-msg', text: serverText(reply) }));
    const restored = texts(reply && reply.restored);
    if (restored.length) {
      result.append(h('strong', { text: t('profile.restored') }),
        h('ul', { 'data-test': 'profile-restored' }, ...restored.map((r) => h('li', { text: r }))));
    }
    if (text(reply && reply.backup_dir)) result.append(h('p', { class: 'muted small', 'data-test': 'profile-backup', text: t('profile.backup', { dir: reply.backup_dir }) }));
  };
  input.addEventListener('change', () => {
    const file = input.files && input.files[0];
    input.value = '';
    if (file) importFile(file);
  });

  box.append(
    h('p', { class: 'muted', text: t('profile.intro') }),
    h('div', { style: { display: 'flex', gap: '8px', flexWrap: 'wrap' } },
      button(t('profile.export'), async () => {
        try {
          const bundle = await apiGet('/api/wintools/profile/export');
          const name = download(bundle);
          clear(result).append(h('p', { 'data-test': 'profile-msg', text: t('profile.saved', { name }) }));
        } catch (e) {
          toast(e.message || String(e), 'error');
        }
      }, { test: 'profile-export' }),
      button(t('profile.import'), () => input.click(), { test: 'profile-import', kind: 'ghost' })),
    input,
    result);
}
