// The console face's background for the selected game: a fixed gradient,
// drifting colour blobs when the game has no art, its hero (or cover) image
// faded in on each change, its video once it plays, and three shades that
// keep the text readable. Image and video are made anew for every game.

import { memo } from 'preact/compat';
import { useState } from 'preact/hooks';
import { coverUrl } from '../lib/format';
import type { GameView } from '../records';

function Art({ image, video }: { image?: string; video?: string }) {
  const [playing, setPlaying] = useState(false);
  return (
    <>
      {image ? (
        <img class={`console-backdrop-image${playing ? ' hidden' : ''}`} src={image} alt="" decoding="async" />
      ) : null}
      {video ? (
        <video
          class={`console-backdrop-video${playing ? ' playing' : ''}`}
          src={video}
          autoplay
          muted
          loop
          playsInline
          preload="auto"
          onPlaying={() => setPlaying(true)}
          onError={() => setPlaying(false)}
        />
      ) : null}
    </>
  );
}

export const ConsoleBackdrop = memo(function ConsoleBackdrop({ view }: { view: GameView | undefined }) {
  const g = view?.game;
  const image = coverUrl(g?.heroPath) ?? coverUrl(g?.coverPath);
  const video = coverUrl(typeof g?.videoPath === 'string' ? g.videoPath : undefined);
  return (
    <div class="console-backdrop" data-testid="backdrop">
      <div class="console-backdrop-gradient" />
      {!image && !video ? (
        <div class="console-blobs">
          <span class="console-blob blob-a" />
          <span class="console-blob blob-b" />
          <span class="console-blob blob-c" />
        </div>
      ) : (
        <Art key={`${g?.id}|${image}|${video}`} image={image} video={video} />
      )}
      <div class="console-shade-left" />
      <div class="console-shade-bottom" />
      <div class="console-vignette" />
    </div>
  );
});
