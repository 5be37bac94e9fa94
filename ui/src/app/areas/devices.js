// Devices: monitors with their panel type, and the controller polling-rate test.
import './devices.labels.js';
import { simpleArea } from './simple.js';
import { t } from '../i18n.js';

export default simpleArea({
  id: 'devices',
  group: 'pc',
  icon: 'devices',
  views: [
    { path: '/api/devices', title: () => t('card.devices') },
    { path: '/api/pad', title: () => t('card.pad'), empty: () => t('card.pad.empty') },
  ],
});
