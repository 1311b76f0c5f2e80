// The proxy shop's box takes its place at the top of the network view's inventory.
import { NETWORK_SLOTS } from '../network/slots';
import { ShopSlot } from './ShopSlot';

NETWORK_SLOTS.shop = ShopSlot;
