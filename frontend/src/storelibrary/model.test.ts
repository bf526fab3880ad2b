// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import {
  cardImage,
  ownershipChip,
  readRatings,
  setRating,
  sortCards,
  starClick,
  storeButtonTitle,
  type LibraryCard,
} from './model';

beforeEach(() => localStorage.clear());

const card = (id: string, name: string, anyInstalled = false): LibraryCard => ({ game: { id, name }, anyInstalled });

describe('ratings', () => {
  it.each([
    [null, {}],
    ['', {}],
    ['{oops', {}],
    ['[1]', {}],
    ['{"g1":4}', { g1: 4 }],
  ])('stored %j reads %j', (stored, want) => {
    if (stored !== null) localStorage.setItem('vt:libraryRatings', stored);
    expect(readRatings()).toEqual(want);
  });

  it('keeps a rating and leaves no entry for 0', () => {
    setRating('g1', 5);
    setRating('g2', 3);
    expect(setRating('g1', 0)).toEqual({ g2: 3 });
    expect(JSON.parse(localStorage.getItem('vt:libraryRatings')!)).toEqual({ g2: 3 });
  });

  it.each([
    [0, 5, 5],
    [5, 5, 0],
    [3, 1, 1],
  ])('star %#: current %d, click %d -> %d', (current, n, want) => {
    expect(starClick(current, n)).toBe(want);
  });
});

describe('cards', () => {
  it('orders by rating, then installed, then name', () => {
    const cards = [card('a', 'Alpha'), card('b', 'Beta', true), card('c', 'Gamma'), card('d', 'Delta')];
    expect(sortCards(cards, { c: 5 }).map((c) => c.game.id)).toEqual(['c', 'b', 'a', 'd']);
  });

  it.each([
    [{ game: { id: '1', name: 'x', coverPath: 'c.jpg', steamAppId: 7 } }, '/covers/c.jpg'],
    [
      { game: { id: '1', name: 'x', steamAppId: 7 }, imageUrl: 'http://i' },
      'https://steamcdn-a.akamaihd.net/steam/apps/7/library_600x900.jpg',
    ],
    [{ game: { id: '1', name: 'x' }, imageUrl: 'http://i' }, 'http://i'],
    [{ game: { id: '1', name: 'x' } }, undefined],
  ])('image of %j', (c, want) => {
    expect(cardImage(c)).toBe(want);
  });

  it.each([
    [{ store: 'steam', accountName: 'anna', installed: true }, 'anna ✓', 'установлена на этот аккаунт'],
    [{ store: 'gog' }, '?', 'куплена, не установлена'],
  ])('ownership chip %j', (o, text, title) => {
    expect(ownershipChip(o)).toMatchObject({ text, title });
  });

  it.each([
    [false, false, 'Подключить / открыть Steam'],
    [true, true, 'Подключить / открыть Steam · клиент установлен · есть аккаунт'],
  ])('store button title (client %s, account %s)', (client, account, want) => {
    expect(storeButtonTitle('Steam', client, account)).toBe(want);
  });
});
