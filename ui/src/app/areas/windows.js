// Windows: slimming of services and tasks, Windows options and the repair tools.
import './windows.labels.js';
import { simpleArea } from './simple.js';
import { t } from '../i18n.js';

export default simpleArea({
  id: 'windows',
  group: 'tune',
  icon: 'windows',
  views: [
    { path: '/api/slim', title: () => t('card.slim'), wide: true },
    { path: '/api/wintools/state', title: () => t('card.wintools') },
    { path: '/api/restorepoint', title: () => t('card.restorepoint') },
  ],
});
