// Screens subscribe to the store for their lifetime and redraw on every change.
import { useEffect, useState } from 'preact/hooks';

export function useStore(store) {
  const [state, setState] = useState(store.getState());
  useEffect(() => {
    setState(store.getState());
    return store.subscribe(setState);
  }, [store]);
  return state;
}
