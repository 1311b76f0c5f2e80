import { ShopBox } from './ShopBox';

/** The shop's box as the network view's slot wants it: any import reloads the proxy list. */
export function ShopSlot({ onChanged }: { onChanged: () => void }) {
  return <ShopBox onImported={() => onChanged()} />;
}
