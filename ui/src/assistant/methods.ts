// The assistant's methods and the records they carry.
// They join the page's one method table in rpc/methods.ts, which says the shape to keep.

declare module '../rpc/methods' {
  export interface Methods {
    'assistant.config': { params: None; result: AssistantView };
    'assistant.save': { params: Partial<AssistantSave>; result: AssistantView };
    'assistant.models': { params: None; result: AssistantModel[] };
    'assistant.balance': { params: None; result: AssistantBalance };
    'assistant.check': { params: None; result: Done };
    'assistant.detectCli': { params: None; result: Record<'claude' | 'codex', { installed: boolean; authed: boolean }> };
    'assistant.history': { params: None; result: { prompts: string[] } };
    'assistant.remember': { params: { text: string }; result: Done };
    'assistant.ask': { params: { messages: { role: string; content: string }[]; model?: string }; result: { text: string; model?: string } };
  }
}

export interface AssistantModel {
  id: string;
  name: string;
}
export interface AssistantView {
  provider?: string;
  hasApiKey?: boolean;
  hasManageKey?: boolean;
  hasProxyApiKey?: boolean;
  model?: string;
  mode?: string;
  reasoning?: boolean;
  historyLimit?: number;
  seeds?: AssistantModel[];
  proxyApiSeeds?: AssistantModel[];
}
export interface AssistantSave {
  provider: string;
  model: string;
  mode: string;
  reasoning: boolean;
  historyLimit: number;
  apiKey: string;
  manageKey: string;
  proxyapiKey: string;
}
export interface AssistantBalance {
  spent?: number | null;
  left?: number | null;
  granted?: number | null;
  source?: string;
  currency?: string;
}
