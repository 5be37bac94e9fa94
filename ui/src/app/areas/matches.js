// Matches: every detected match with its statistics and comparisons.
import './matches.labels.js';
import { simpleArea } from './simple.js';
import { t } from '../i18n.js';

export default simpleArea({
  id: 'matches',
  group: 'play',
  icon: 'matches',
  views: [{ path: '/api/matches', title: () => t('card.matches'), wide: true }],
});
