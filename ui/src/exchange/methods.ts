// The host exchange's methods and the records they carry.
// They join the page's one method table in rpc/methods.ts, which says the shape to keep.

declare module '../rpc/methods' {
  export interface Methods {
    'exchange.parse': { params: { content: string }; result: ExchangeParsed };
    'exchange.import': { params: { batchId: string; indexes: number[] }; result: { created: number } };
    'exchange.export': { params: { format: ExchangeFormat; includeSecrets: boolean }; result: ExchangeExported };
  }
}

export type ExchangeFormat = 'quorl' | 'filezilla' | 'sshconfig' | 'putty';
export interface ExchangeSkipped {
  name?: string | null;
  reason: string;
}
export interface ExchangePreview {
  index: number;
  name: string;
  hostname: string;
  port: number;
  username: string;
  protocol: string;
  group?: string | null;
  tags: string[];
  hasSecret: boolean;
}
export interface ExchangeParsed {
  batchId: string;
  format: ExchangeFormat;
  hosts: ExchangePreview[];
  skipped: ExchangeSkipped[];
}
export interface ExchangeExported {
  content: string;
  count: number;
  fileName: string;
  skipped: ExchangeSkipped[];
}
