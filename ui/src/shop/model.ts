/** "Баланс: {balance}₽", with the partner balance when it is above 0; null hides the line. */
export function shopBalance(b: { balance: number | null; balancePartner: number | null } | null): string | null {
  if (!b || typeof b.balance !== 'number') return null;
  let out = `Баланс: ${b.balance.toFixed(2)}₽`;
  if (typeof b.balancePartner === 'number' && b.balancePartner > 0) out += `, партнёрский: ${b.balancePartner.toFixed(2)}₽`;
  return out;
}
