// The page's one sound engine and ambient loop. Turning sounds off stops the
// loop at once.

import { AmbientLoop, stopLoopWhenSoundsOff } from './ambient';
import { SoundEngine } from './engine';

export const soundEngine = new SoundEngine();
export const ambientLoop = new AmbientLoop(soundEngine);

stopLoopWhenSoundsOff(soundEngine, ambientLoop);
