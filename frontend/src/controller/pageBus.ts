// The page's one controller bus, over the page bridge.
import { App, on } from '../bridge';
import { createControllerBus } from './bus';

export const pageControllerBus = createControllerBus(App, on);
