// Every area of the app, in navigation order, with its navigation group.
import home from './home.js';
import live from './live.js';
import stream from './stream.js';
import network from './network.js';
import captures from './captures.js';
import matches from './matches.js';
import overlay from './overlay.js';
import game from './game.js';
import optimize from './optimize.js';
import gsession from './gsession.js';
import windows from './windows.js';
import hardware from './hardware.js';
import checks from './checks.js';
import devices from './devices.js';
import report from './report.js';
import manual from './manual.js';
import history from './history.js';
import settings from './settings.js';
import updates from './updates.js';

export const GROUPS = ['play', 'tune', 'pc', 'help', 'system'];

export const AREAS = [
  home, live, stream, network, captures, matches, overlay,
  game, optimize, gsession, windows,
  hardware, checks, devices,
  report, manual,
  history, settings, updates,
];
