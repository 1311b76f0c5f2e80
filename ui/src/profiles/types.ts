export interface Profile {
  id: string;
  title: string;
  kind: 'local' | 'timeweb' | 'server';
  hosts: number;
  syncedAt?: string | null;
}
