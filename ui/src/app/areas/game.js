// Game settings: the game's configuration, the graphics driver and the GPU power limit.
import './game.labels.js';
import { simpleArea } from './simple.js';
import { t } from '../i18n.js';

export default simpleArea({
  id: 'game',
  group: 'tune',
  icon: 'game',
  views: [
    { path: '/api/rwc_pick', title: () => t('card.rwc') },
    { path: '/api/gpuoc', title: () => t('card.gpuoc') },
  ],
});
