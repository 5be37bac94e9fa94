// The Settings area's labels, [Spanish, English] per key, added to the page's table through
// i18n.js. The shell reads this area's name and subtitle (area.settings, sub.settings) from here too.
import { addLabels } from '../i18n.js';

addLabels({
  'area.settings': ['Ajustes', 'Settings'],
  'sub.settings': ['Idioma, inicio con Windows y cierre de la app.', 'Language, start with Windows and closing the app.'],
  'set.lang': ['Idioma de Tervalune', 'Tervalune language'],
  'set.lang.text': ['Cambia los textos de la app y las respuestas de Tervalune.', 'Changes the app\'s texts and Tervalune\'s answers.'],
  'set.autostart': ['Abrir al iniciar Windows', 'Open when Windows starts'],
  'set.autostart.text': ['Tervalune se abre en la bandeja del sistema al iniciar sesión, sin ventana.', 'Tervalune opens in the system tray when you log on, without a window.'],
  'set.autostart.on.what': ['activar el inicio automático con Windows (tarea programada)', 'turn on start with Windows (scheduled task)'],
  'set.autostart.off.what': ['quitar el inicio automático con Windows', 'turn off start with Windows'],
  'set.about': ['Acerca de', 'About'],
  'set.engine': ['Motor', 'Engine'],
  'set.link.help': ['Ayuda', 'Help'],
  'set.link.news': ['Novedades', 'What\'s new'],
  'set.link.site': ['Descargas', 'Downloads'],
  'set.link.mail': ['Contacto', 'Contact'],
  'set.link.donate': ['Apoyar el proyecto', 'Support the project'],
  'set.link.opened': ['Se abrió en tu navegador.', 'Opened in your browser.'],
  'set.link.fail': ['No se pudo abrir el enlace.', 'The link could not be opened.'],
  'set.quit.text': ['Cierra Tervalune por completo: deja de vigilar y devuelve lo que cambió durante la partida.', 'Closes Tervalune completely: it stops watching and puts back what it changed during the match.'],
  'set.quit.confirm': ['¿Cerrar Tervalune? Dejará de vigilar tu equipo hasta que lo vuelvas a abrir.', 'Quit Tervalune? It will stop watching your PC until you open it again.'],
});
