import { createElement, lazy, Suspense, type ComponentType } from 'react';

/** A view whose code is fetched the first time it is drawn, not with the page: the start-up
 *  then parses only what the first screen shows. Until the code has come (a moment, from the
 *  page's own files) the view's place stays empty rather than flashing a spinner; each view
 *  waits in a boundary of its own, so a neighbour that is already drawn is never hidden. */
export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const Lazy = lazy(async () => ({ default: await load() }));
  function LazyView(props: P) {
    return <Suspense fallback={null}>{createElement(Lazy as ComponentType<P>, props)}</Suspense>;
  }
  return LazyView;
}
