import { render } from 'preact';
import { AppRoot } from './app/AppRoot';
import { pageStores } from './stores/page';
import './styles.css';

// The game list is the page's largest answer and the first tiles wait for
// it: it is asked for before the first render, ahead of every other call.
pageStores.games.connect();
render(<AppRoot />, document.getElementById('root')!);
