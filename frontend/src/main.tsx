import { render } from 'preact';
import { AppRoot } from './app/AppRoot';
import './styles.css';

render(<AppRoot />, document.getElementById('root')!);
