// Hardware: the PC inventory and the advisor's summary.
import './hardware.labels.js';
import { simpleArea } from './simple.js';
import { t } from '../i18n.js';

export default simpleArea({
  id: 'hardware',
  group: 'pc',
  icon: 'hardware',
  views: [
    { path: '/api/asesor', title: () => t('card.asesor') },
    { path: '/api/sysinfo', title: () => t('card.sysinfo'), wide: true },
  ],
});
