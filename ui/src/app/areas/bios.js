// The board's BIOS on the Checks area: the card with the installed version, its date, how it
// stands against the maker's newest, the link to the board's BIOS downloads and the restart into
// the firmware setup; and the step-by-step guide (TPM, Secure Boot, XMP/EXPO) a check row opens.
import './bios.labels.js';
import { h } from '../dom.js';
import { t } from '../i18n.js';
import { apiPost, failureText, serverText, ApiError } from '../api.js';
import { card, stat, pill, button } from '../ui.js';
import { askConfirm } from '../consent.js';
import { toast } from '../toast.js';
import { dateOnly } from '../format.js';

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const str = (v) => (typeof v === 'string' ? v : '');

async function openTarget(target) {
  const r = await apiPost('/api/open', { target });
  const why = failureText(r);
  if (why) throw new ApiError(why, { reply: r });
  toast(serverText(r) || t('bios.opened'), 'success');
}

async function restartIntoFirmware() {
  if (!(await askConfirm(t('bios.reboot.confirm'), t('bios.reboot')))) return;
  await openTarget('uefi');
}

function linkButton(label, url, test) {
  return url.startsWith('https://') ? button(label, () => openTarget(url), { kind: 'ghost small', iconName: 'external', test }) : null;
}

function rebootButton() {
  return button(t('bios.reboot'), restartIntoFirmware, { kind: 'danger small', iconName: 'power', test: 'bios-reboot' });
}

const STATUS_TEXT = { green: 'status.green', yellow: 'status.yellow', red: 'status.red' };

// The card from the review facts: `bios` (version and date as Windows reports them), `board`,
// `firmware` and, once the review has judged it, `bios_check`. Nothing without BIOS facts.
export function biosCard(info) {
  if (!isObj(info)) return null;
  const bios = isObj(info.bios) ? info.bios : {};
  const check = isObj(info.bios_check) ? info.bios_check : null;
  const version = str(bios.SMBIOSBIOSVersion) || (check ? str(check.value).replace(/ \(\d{4}-\d\d-\d\d\)$/, '') : '');
  const dateMatch = /\d{4}-\d\d-\d\d/.exec(str(bios.Date) || (check ? str(check.value) : ''));
  if (!version && !dateMatch && !check) return null;
  const board = isObj(info.board) ? `${str(info.board.Manufacturer)} ${str(info.board.Product)}`.trim() : '';
  const status = check && ['green', 'yellow', 'red'].includes(check.status) ? check.status : 'gray';
  const latest = check && isObj(check.latest) ? check.latest : null;
  const uefi = info.firmware === 'UEFI';
  return card(t('bios.card'), h('div', { class: 'stack', 'data-test': 'bios-card', 'data-status': status },
    board ? h('div', { class: 'muted small', 'data-test': 'bios-board', text: board }) : null,
    h('div', { class: 'stats', style: { gridTemplateColumns: 'repeat(3, minmax(0, 1fr))' } },
      stat(t('bios.version'), version || '?', { test: 'bios-version' }),
      stat(t('bios.date'), dateMatch ? dateOnly(dateMatch[0]) : '—', { test: 'bios-date' }),
      stat(t('bios.latest'), latest ? str(latest.version) : t('bios.latest.none'), { test: 'bios-latest', sub: latest && str(latest.date) ? dateOnly(str(latest.date)) : '' })),
    check ? h('div', { class: 'row-between' },
      h('span', {}, pill(t(STATUS_TEXT[status] || 'status.gray'), status), h('b', { 'data-test': 'bios-rec', text: ` ${str(check.rec)}` })),
      null) : null,
    check && str(check.detail) ? h('div', { class: 'muted small', 'data-test': 'bios-detail', text: check.detail }) : null,
    h('div', { class: 'check-actions' },
      check ? linkButton(t('bios.link'), str(check.url), 'bios-link') : null,
      uefi ? rebootButton() : h('span', { class: 'muted small', 'data-test': 'bios-legacy', text: t('bios.reboot.legacy') }))));
}

// One answer of GET /api/guide.
export function guideView(guide) {
  if (!isObj(guide)) return h('div', { class: 'muted', text: '—' });
  const steps = Array.isArray(guide.steps) ? guide.steps.filter(isObj) : [];
  const warnings = Array.isArray(guide.warnings) ? guide.warnings.filter((w) => typeof w === 'string') : [];
  const tabs = Array.isArray(guide.tabs) ? guide.tabs.filter((x) => typeof x === 'string') : [];
  return h('div', { class: 'stack bios-guide', 'data-test': 'bios-guide', 'data-found': guide.found === true ? 'true' : 'false' },
    h('div', {},
      h('b', { 'data-test': 'guide-title', text: str(guide.title) }),
      h('div', { class: 'muted small', 'data-test': 'guide-board', text: t('bios.for', { board: str(guide.board), platform: str(guide.platform) }) })),
    guide.found === true
      ? [
        tabs.length ? h('div', { class: 'check-tags', title: t('bios.tabs') }, tabs.map((x) => h('span', { class: 'tag', text: x }))) : null,
        h('ol', { class: 'steps', 'data-test': 'guide-steps' }, steps.map((s) => {
          const path = Array.isArray(s.path) ? s.path.filter((p) => typeof p === 'string') : [];
          return h('li', {},
            h('span', { text: str(s.text) }),
            path.length ? h('div', { class: 'small', 'data-test': 'guide-path' }, h('span', { class: 'tag current', text: path.join(' › ') })) : null,
            typeof s.value === 'string' ? h('div', { class: 'small muted', 'data-test': 'guide-value', text: t('bios.value', { value: s.value }) }) : null);
        })),
        warnings.map((w) => h('div', { class: 'banner warn', role: 'note', 'data-test': 'guide-warning', text: w })),
        str(guide.note) ? h('div', { class: 'muted small', text: guide.note }) : null,
      ]
      : [
        h('div', { class: 'lead', 'data-test': 'guide-msg', text: str(guide.msg) }),
        h('div', { class: 'muted small', text: str(guide.detail) }),
      ],
    h('div', { class: 'check-actions' },
      linkButton(t('bios.manual'), str(guide.manual_url), 'guide-manual'),
      guide.can_reboot_fw === true ? rebootButton() : null));
}
