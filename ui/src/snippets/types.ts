export type { Snippet } from '../rpc/records';
