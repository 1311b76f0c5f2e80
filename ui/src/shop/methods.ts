// The proxy shop's methods and the proxies it sells.
// They join the page's one method table in rpc/methods.ts, which says the shape to keep.

declare module '../rpc/methods' {
  export interface Methods {
    'proxyline.config': { params: None; result: { hasApiKey: boolean } };
    'proxyline.save': { params: { apiKey: string }; result: { hasApiKey: boolean } };
    'proxyline.balance': { params: None; result: { balance: number | null; balancePartner: number | null } };
    'proxyline.import': { params: None; result: ShopProxy[] };
  }
}

export interface ShopProxy {
  id: string;
  label: string;
  protocol: string;
  host: string;
  port: number;
  country?: string | null;
  expiresAt?: string | null;
  source?: string;
}
