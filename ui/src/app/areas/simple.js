// An area built from one or more GET views: each view gets its card, which shows a loading
// state, the honest "coming soon" state while the route is not served yet, a readable error,
// or the reply itself through the area's own renderer (a generic readable view otherwise).
import { h, clear } from '../dom.js';
import { t } from '../i18n.js';
import { apiGet, isPending, isEmptyObject } from '../api.js';
import { card, loading, pendingState, errorState, emptyState, genericView } from '../ui.js';

// Loads a GET view into a box: a loading state, then show(reply, reload), or a readable error
// with a retry button. Returns the reload function. `options` go to apiGet (a longer time-out).
export function fetchInto(box, path, show, options = {}) {
  const reload = async () => {
    clear(box).append(loading());
    let reply;
    try {
      reply = await apiGet(typeof path === 'function' ? path() : path, options);
    } catch (e) {
      clear(box).append(errorState(e, reload));
      return;
    }
    if (box.isConnected) show(reply, reload);
  };
  reload();
  return reload;
}

// view: {path, title, render?(reply, reload) → Node, empty?() → text}
export function loadInto(box, view, areaLabel) {
  return fetchInto(box, view.path, (reply, reload) => {
    clear(box);
    if (isPending(reply)) box.append(pendingState(areaLabel));
    else if (isEmptyObject(reply)) box.append(emptyState({ title: t('common.nodata'), text: (view.empty && view.empty()) || t('empty.nothing') }));
    else box.append(view.render ? view.render(reply, reload) : genericView(reply));
  });
}

export function simpleArea({ id, group, icon, views, intro = null, extra = null }) {
  return {
    id,
    group,
    icon,
    mount(root, ctx) {
      if (intro) root.append(intro());
      const grid = h('div', { class: 'grid' });
      root.append(grid);
      for (const v of views) {
        const box = h('div', { class: 'view-box', 'data-test': `view-${v.path}` });
        grid.append(card(v.title(), box, { test: `card-${id}`, cls: v.wide ? 'wide' : '' }));
        loadInto(box, v, v.title());
      }
      if (extra) grid.append(...[].concat(extra(ctx)));
      return {};
    },
  };
}
