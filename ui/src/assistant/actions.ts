// The assistant's calls to the core: its settings, the models and the questions.
import { rpc } from '../rpc';
import type { ParamsOf } from '../rpc/methods';

export const readConfig = () => rpc.call('assistant.config');
export const saveConfig = (patch: ParamsOf<'assistant.save'>) => rpc.call('assistant.save', patch);
/** Tries the saved key against the provider. */
export const checkKey = () => rpc.call('assistant.check');
export const listModels = () => rpc.call('assistant.models');
export const fetchBalance = () => rpc.call('assistant.balance');
export const detectCli = () => rpc.call('assistant.detectCli');
export const ask = (params: ParamsOf<'assistant.ask'>) => rpc.call('assistant.ask', params);
export const pastPrompts = () => rpc.call('assistant.history');
export const rememberPrompt = (text: string) => rpc.call('assistant.remember', { text });
