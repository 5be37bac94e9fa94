// Overlay: the in-game overlay's settings, the crosshair, the overlay window and its address
// for a streaming program's browser source.
import './overlay.labels.js';
import { simpleArea } from './simple.js';
import { t } from '../i18n.js';
import { h } from '../dom.js';
import { card, button } from '../ui.js';
import { apiPost, failureText, ApiError } from '../api.js';
import { toast } from '../toast.js';

export default simpleArea({
  id: 'overlay',
  group: 'play',
  icon: 'overlay',
  views: [
    { path: '/api/overlay', title: () => t('card.overlay'), empty: () => t('card.overlay.empty') },
    { path: '/api/crosshair', title: () => t('card.crosshair'), empty: () => t('card.crosshair.empty') },
  ],
  extra: () => {
    const address = `${location.origin}/overlay`;
    return card(t('overlay.obs'), [
      h('p', { text: t('overlay.obs.text') }),
      h('code', { class: 'address', 'data-test': 'obs-address', text: address }),
      h('div', { class: 'actions' },
        button(t('overlay.preview'), async () => {
          const r = await apiPost('/api/overlay/window', {});
          if (failureText(r)) throw new ApiError(t('card.overlay.nowindow'));
          toast(t('common.done'), 'success');
        }, { kind: 'ghost', iconName: 'external' })),
    ]);
  },
});
