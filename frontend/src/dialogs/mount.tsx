// Renders a dialog into its own root in the document body until it answers;
// on the answer the dialog is unmounted, its root removed and the promise
// resolved with the answer.

import { render, type VNode } from 'preact';

export function mountDialog<T>(view: (answer: (value: T) => void) => VNode): Promise<T> {
  return new Promise<T>((resolve) => {
    const root = document.createElement('div');
    document.body.appendChild(root);
    let answered = false;
    const answer = (value: T) => {
      if (answered) return;
      answered = true;
      render(null, root);
      root.remove();
      resolve(value);
    };
    render(view(answer), root);
  });
}
