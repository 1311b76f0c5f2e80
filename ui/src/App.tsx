import { useApp } from './store';
import { Gate } from './gate/Gate';
import { Frame } from './frame/Frame';

export function App() {
  const signedIn = useApp((s) => s.user !== null);
  return signedIn ? <Frame /> : <Gate />;
}
