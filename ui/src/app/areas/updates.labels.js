// The Updates area's labels, [Spanish, English] per key, added to the page's table through
// i18n.js. The shell reads this area's name and subtitle (area.updates, sub.updates) from here too.
import { addLabels } from '../i18n.js';

addLabels({
  'area.updates': ['Actualizaciones', 'Updates'],
  'sub.updates': ['Versión instalada y nuevas versiones.', 'Installed version and new versions.'],
  'updates.installed': ['Versión instalada', 'Installed version'],
  'updates.check': ['Buscar actualizaciones', 'Check for updates'],
  'updates.install': ['Instalar la nueva versión', 'Install the new version'],
  'updates.install.what': ['instalar la nueva versión de Tervalune', 'install the new version of Tervalune'],
  'updates.auto': ['Buscar actualizaciones al abrir', 'Check for updates on start'],
  'updates.available': ['Hay una versión nueva: {v}', 'A new version is available: {v}'],
  'updates.phase': ['Estado', 'Status'],
  'updates.result.ok': ['Tervalune se actualizó a la versión {v}.', 'Tervalune was updated to version {v}.'],
  'updates.result.fail': ['No se pudo instalar la versión {v}; sigues con la anterior.', 'Version {v} could not be installed; you still have the previous one.'],
  'updates.page': ['Ver la página de la versión', 'Open the release page'],
  'updates.phase.idle': ['Sin buscar en esta sesión', 'Not checked in this session'],
  'updates.phase.checking': ['Buscando…', 'Checking…'],
  'updates.phase.uptodate': ['Al día', 'Up to date'],
  'updates.phase.available': ['Versión nueva disponible', 'New version available'],
  'updates.phase.error': ['Error', 'Error'],
  'updates.phase.downloading': ['Descargando…', 'Downloading…'],
  'updates.phase.verifying': ['Comprobando…', 'Checking the file…'],
  'updates.phase.installing': ['Instalando…', 'Installing…'],
  'updates.none': ['El actualizador no está en marcha.', 'The updater is not running.'],
});
