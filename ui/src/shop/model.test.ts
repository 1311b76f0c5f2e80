import { describe, expect, it } from 'vitest';
import { shopBalance } from './model';

describe('shop balance', () => {
  it.each([
    [{ balance: 150.25, balancePartner: 0 }, 'Баланс: 150.25₽'],
    [{ balance: 3, balancePartner: 1.5 }, 'Баланс: 3.00₽, партнёрский: 1.50₽'],
    [{ balance: null, balancePartner: 2 }, null],
    [null, null],
  ])('%j', (b, want) => expect(shopBalance(b)).toBe(want));
});
