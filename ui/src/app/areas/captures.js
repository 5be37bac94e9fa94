// Captures: the player's recordings of frame times and sensors.
import './captures.labels.js';
import { simpleArea } from './simple.js';
import { t } from '../i18n.js';

export default simpleArea({
  id: 'captures',
  group: 'play',
  icon: 'captures',
  views: [{ path: '/api/captures', title: () => t('card.captures'), wide: true }],
});
