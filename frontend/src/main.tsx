import { render } from 'preact';
import { AppRoot, listWaitMs } from './app/AppRoot';
import { holdCalls } from './bridge';
import { pageStores } from './stores/page';
import './styles.css';

// The game list is the page's largest answer and the first tiles wait for
// it: it is asked for before the first render, ahead of every other call.
pageStores.games.connect();
// The other start-up calls (the banners', the strips', the sidebar's) are
// posted once the face with its first tiles has been drawn (or after a while
// without it): each request takes the page's main thread for a moment, which
// the first tiles need more.
let shown!: () => void;
holdCalls(new Promise<void>((resolve) => ((shown = resolve), setTimeout(resolve, listWaitMs))));
render(<AppRoot onShown={shown} />, document.getElementById('root')!);
