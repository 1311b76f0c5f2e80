export { TerminalTabView } from './TerminalTabView';
export { SignInPrompt, canSignIn, initialUser, type SignInPair } from '../base/SignInPrompt';
export { TERMINAL_SLOTS, type TerminalOps } from './slots';
