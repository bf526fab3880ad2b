import { describe, expect, it } from 'vitest';
import { sourceStyle } from '../library/library';
import { launcherTitle } from '../storage/model';
import { saveKindLabel, sourceHintLabel, sourceKindLabel, triggerLabel } from './labels';

// The program's own words that reached a Russian player's screen as they came.
describe('the program words a Russian player reads', () => {
  it.each([
    [triggerLabel, 'manual', 'вручную'],
    [triggerLabel, 'preRestore', 'перед восстановлением'],
    [triggerLabel, 'preRemove', 'перед удалением'],
    [saveKindLabel, 'appDataLocal', 'AppData (локальные)'],
    [sourceHintLabel, 'ludusavi', 'по манифесту'],
    [sourceHintLabel, 'pirate', 'без лаунчера'],
    [sourceKindLabel, 'standalone', 'Без магазина'],
    [sourceKindLabel, 'pirate', 'Пиратская'],
    [sourceKindLabel, 'repack', 'Репак'],
    // A word the table does not know is shown as it came.
    [sourceKindLabel, 'steam', 'steam'],
  ] as const)('%#: %s reads %s', (labelOf, word, shown) => {
    expect(labelOf(word)).toBe(shown);
  });

  it.each([
    ['standalone', 'Без магазина'],
    ['pirate', 'Пиратская'],
    ['repack', 'Репак'],
  ])('the %s badge reads in Russian', (kind, shown) => {
    expect(sourceStyle(kind).label).toBe(shown);
  });

  it('the storage page names an installation without a store in Russian', () => {
    expect(launcherTitle('standalone')).toBe('Без магазина');
    expect(launcherTitle('steam')).toBe('Steam');
  });
});
