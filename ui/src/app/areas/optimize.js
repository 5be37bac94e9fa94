// Optimisation: the profile plan with its preview, applied only after the terms are accepted,
// and the features that act while the game runs.
import './optimize.labels.js';
import { simpleArea } from './simple.js';
import { t } from '../i18n.js';
import { h } from '../dom.js';
import { button, genericView } from '../ui.js';
import { apiPost, failureText, ApiError } from '../api.js';
import { toast } from '../toast.js';
import { renderLiveBoost } from './liveboost.js';
import { renderPlayApps } from './playapps.js';

function renderPlan(plan, reload) {
  const parts = [genericView(plan)];
  if (Array.isArray(plan.steps) || Array.isArray(plan.game_changes)) {
    parts.push(h('div', { class: 'actions' }, button(t('optimize.apply'), async () => {
      const body = { keep_fg: false };
      if (plan.profile !== undefined) body.profile = plan.profile;
      const r = await apiPost('/api/optimize/apply', body, { consent: t('optimize.what') });
      const why = failureText(r);
      if (why) throw new ApiError(why, { reply: r });
      toast(r.msg || t('common.done'), 'success');
      reload();
    }, { kind: 'primary', iconName: 'optimize', test: 'optimize-apply' })));
  }
  return h('div', {}, parts);
}

export default simpleArea({
  id: 'optimize',
  group: 'tune',
  icon: 'optimize',
  views: [
    { path: '/api/optimize/preview', title: () => t('card.plan'), wide: true, render: renderPlan },
    { path: '/api/liveboost', title: () => t('card.liveboost'), render: renderLiveBoost },
    { path: '/api/playapps', title: () => t('card.playapps'), wide: true, render: renderPlayApps },
  ],
});
